#include "OneShot.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "BatchModelAcquisition.hpp"
#include "CLIError.hpp"
#include "Log.hpp"
#include "TimedSegment.hpp"
#include "asr/ASRConfig.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "asr/TdtDecoderState.hpp"
#include "models/ParakeetEncoderPrecision.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/UnnamedFile.hpp"

namespace vocalith_run {

namespace {

using vocalith::AsrModels;
using vocalith::AsrModelVersion;
using vocalith::ParakeetEncoderPrecision;

std::filesystem::path temporaryFolder() {
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir) return dir;
    return "/tmp";
}

AsrModels obtainModels(const BatchRequest& r) {
    constexpr auto precision = ParakeetEncoderPrecision::int8;
    if (r.localOnly) {
        if (!r.modelDir) throw CLIError::daemonError("--model-dir required for local-only ASR models");
        return AsrModels::loadLocal(*r.modelDir, r.asrVersion, std::nullopt, precision, r.localOnlyEncoderUnits);
    }
    if (r.modelDir) {
        if (!AsrModels::modelsExist(*r.modelDir, r.asrVersion, precision)) {
            downloadBatchModels(*r.modelDir, false, r.asrVersion);  // its result is not needed
        }
        return loadBatchModels(*r.modelDir, r.asrVersion);
    }
    return loadBatchModelsFromCache(r.asrVersion);
}

}  // namespace

SpooledInput::~SpooledInput() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path SpooledInput::path() const { return "/dev/fd/" + std::to_string(fd_); }

SpooledInput spoolToTemporaryFile(int fd) {
    const std::string folder = temporaryFolder().string();
    SpooledInput spooled(tavro::openUnnamedFile(folder, "vocalith_stdin_"));
    if (spooled.descriptor() < 0)
        throw std::system_error(errno, std::generic_category(), "Failed to create a temporary file in " + folder);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "Failed to read standard input");
        if (got == 0) break;
        if (!tavro::writeAll(spooled.descriptor(), std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            throw std::system_error(errno, std::generic_category(), "Failed to write the copy of standard input");
    }
    return spooled;
}

std::string transcribeAudio(const BatchRequest& request, int stdinFd) {
    vocalith::AsrManager manager(vocalith::ASRConfig::defaultConfig());
    manager.loadModels(obtainModels(request));

    std::optional<SpooledInput> spooled;
    if (request.audioFilePath == "-") spooled.emplace(spoolToTemporaryFile(stdinFd));
    const std::filesystem::path audio = spooled ? spooled->path() : std::filesystem::path(request.audioFilePath);

    auto decoderState = vocalith::TdtDecoderState::make(2);
    const vocalith::ASRResult result = manager.transcribe(audio, decoderState, std::nullopt);

    if (request.verbose && !request.vocabulary.empty()) {
        logErr("Note: vocabulary not actively applied (Vocalith API does not currently take it on transcribe).");
    }
    if (request.timestamps && result.tokenTimings && !result.tokenTimings->empty()) {
        return encodeSegments(groupTokensIntoSegments(*result.tokenTimings));
    }
    return result.text;
}

std::filesystem::path downloadDefaultModel(const std::optional<std::string>& modelDir, AsrModelVersion asrVersion,
                                           bool verbose) {
    const std::filesystem::path target =
        modelDir ? std::filesystem::path(*modelDir)
                 : vocalith::MLModelConfigurationUtils::defaultModelsDirectory(vocalith::repo(asrVersion));
    // The files go to the repository's own folder beside the one asked for; that is the folder
    // to name, whatever the requested folder was called.
    const std::filesystem::path folder =
        AsrModels::repositoryDirectory(downloadBatchModels(target, false, asrVersion), asrVersion);
    const std::string line = "Models downloaded to: " + folder.string();
    if (verbose) logErr(line);
    tavro::writeAll(1, line + "\n");
    return folder;
}

}  // namespace vocalith_run
