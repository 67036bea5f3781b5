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

namespace vocalith_run {

namespace {

using vocalith::AsrModels;
using vocalith::AsrModelVersion;
using vocalith::ParakeetEncoderPrecision;

// Removes the spooled stdin copy on every way out.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        if (path_) ::unlink(path_->c_str());
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::optional<std::filesystem::path> path_;
};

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

std::filesystem::path spoolToTemporaryFile(int fd) {
    std::string pattern = (temporaryFolder() / ("vocalith_stdin_" + std::to_string(::getpid()) + "_XXXXXX.wav")).string();
    const int out = ::mkstemps(pattern.data(), 4);  // mode 0600
    if (out < 0) throw std::system_error(errno, std::generic_category(), "Failed to create " + pattern);
    const std::filesystem::path path = pattern;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(out);
            ::unlink(path.c_str());
            throw std::system_error(error, std::generic_category(), "Failed to read standard input");
        }
        if (got == 0) break;
        if (!tavro::writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            const int error = errno;
            ::close(out);
            ::unlink(path.c_str());
            throw std::system_error(error, std::generic_category(), "Failed to write " + path.string());
        }
    }
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw std::system_error(error, std::generic_category(), "Failed to write " + path.string());
    }
    return path;
}

std::string transcribeAudio(const BatchRequest& request, int stdinFd) {
    vocalith::AsrManager manager(vocalith::ASRConfig::defaultConfig());
    manager.loadModels(obtainModels(request));

    std::optional<std::filesystem::path> spooled;
    if (request.audioFilePath == "-") spooled = spoolToTemporaryFile(stdinFd);
    RemoveOnExit cleanup(spooled);
    const std::filesystem::path audio = spooled ? *spooled : std::filesystem::path(request.audioFilePath);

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
