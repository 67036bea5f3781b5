#include "OneShot.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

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
#include "runtime/Spool.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

namespace {

using vocalith::AsrModels;
using vocalith::AsrModelVersion;
using vocalith::ParakeetEncoderPrecision;

std::uint32_t le32(const unsigned char* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

void putLe32(unsigned char* b, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A WAV written to a pipe states no length (its writer could not seek back to fill it in): the
// data chunk holds 0 or all ones. Its copy states the length it has, so a WAV of the engine's rate
// is read where it lies instead of being converted into a second spool. Only a data chunk within
// the first bytes that runs to the end in whole frames, and fits the field, is stated.
void stateStreamedWavLength(vocalith::Spool& spool) {
    constexpr std::size_t kHeaderBytes = 1 << 16;
    const std::uint64_t size = spool.size();
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderBytes)));
    if (head.size() < 12 || ::pread(spool.descriptor(), head.data(), head.size(), 0) != ssize_t(head.size())) return;
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return;
    std::uint32_t blockAlign = 0;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const unsigned char* chunk = head.data() + at;
        const std::uint64_t bytes = le32(chunk + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && bytes >= 16 && head.size() - body >= 16) {
            blockAlign = std::uint32_t(chunk[20]) | std::uint32_t(chunk[21]) << 8;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const std::uint64_t held = size - body;
            if ((bytes != 0 && bytes != 0xFFFFFFFFu) || blockAlign == 0 || held == 0 || held % blockAlign != 0 ||
                size - 8 >= 0xFFFFFFFFu)
                return;
            unsigned char field[4];
            putLe32(field, held);
            if (::pwrite(spool.descriptor(), field, 4, off_t(at + 4)) != 4) return;
            putLe32(field, size - 8);
            ::pwrite(spool.descriptor(), field, 4, 4);
            return;
        }
        if (head.size() - body < bytes) return;
        at = body + std::size_t(bytes) + (bytes & 1);
    }
}

// Everything piped on `fd`, copied into the run's spool of piped audio.
void copyInput(int fd, vocalith::Spool& spool) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "Failed to read standard input");
        if (got == 0) break;
        spool.write(buffer.data(), static_cast<std::size_t>(got));
    }
    stateStreamedWavLength(spool);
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

std::string transcribeAudio(const BatchRequest& request, int stdinFd) {
    vocalith::AsrManager manager(vocalith::ASRConfig::defaultConfig());
    manager.loadModels(obtainModels(request));

    // Piped audio is copied under a name the user can see, removed with `spooled` however the run
    // ends. Readers reach the copy through its open descriptor, never by the name again.
    std::optional<vocalith::Spool> spooled;
    std::filesystem::path audio = request.audioFilePath;
    if (request.audioFilePath == "-") {
        spooled.emplace(vocalith::newSpoolPath(vocalith::SpoolKind::pipedAudio), "piped audio");
        copyInput(stdinFd, *spooled);
        audio = "/dev/fd/" + std::to_string(spooled->descriptor());
    }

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
