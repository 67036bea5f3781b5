#include "Warmup.hpp"

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "EouState.hpp"
#include "Log.hpp"
#include "MandarinCtcManager.hpp"
#include "Replies.hpp"
#include "asr/AsrManager.hpp"
#include "asr/TdtDecoderState.hpp"
#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith_run {

namespace av = platform::avfoundation;

std::vector<float> warmupNoise(std::size_t count) {
    std::random_device device;
    std::mt19937 generator(device());
    // Closed interval: the upper end is reachable.
    std::uniform_real_distribution<float> noise(-0.0001f, std::nextafter(0.0001f, 1.0f));
    std::vector<float> samples(count);
    for (auto& s : samples) s = noise(generator);
    return samples;
}

std::optional<std::string> warmupAsr(vocalith::AsrManager& manager) {
    const auto format = av::AVAudioFormat::make(av::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    if (!format) return std::nullopt;
    const auto buffer = av::AVAudioPCMBuffer::make(*format, 24000);
    if (!buffer) return std::nullopt;
    buffer->setFrameLength(24000);
    if (float* const* channels = buffer->floatChannelData()) {
        const auto noise = warmupNoise(24000);
        std::copy(noise.begin(), noise.end(), channels[0]);
    }
    try {
        auto state = vocalith::TdtDecoderState::make(2);
        (void)manager.transcribe(*buffer, state);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown failure");
    }
    return std::nullopt;
}

std::optional<std::string> warmupCtcZh(MandarinCtcManager& manager) {
    try {
        (void)manager.transcribe(warmupNoise(24000));
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown failure");
    }
    return std::nullopt;
}

void warmupStreaming(EouStreamRecognizer& manager) {
    const std::vector<float> silence(16000, 0.0f);
    try {
        (void)manager.process(silence);
    } catch (...) {
    }
    try {
        (void)manager.finish();
    } catch (...) {
    }
    try {
        manager.reset();
    } catch (...) {
    }
}

bool loadEouWarmup(EouState& eouState, const std::string& dirPath, bool verbose,
                   const EouRecognizerFactory& makeRecognizer, std::string* failure) {
    const std::filesystem::path root(dirPath);
    const std::filesystem::path folder = root / "320ms";
    std::error_code ec;
    // The reason goes to the caller and stays with the state for the streams it refuses.
    const auto failed = [&](const std::string& reason) {
        if (failure) *failure = reason;
        eouState.recordLoadFailure("the load of " + dirPath + " failed: " + reason);
        return false;
    };
    if (!std::filesystem::exists(folder, ec)) {
        if (verbose) logErr("EOU dir not found: " + folder.string());
        return failed("EOU dir not found: " + folder.string());
    }
    std::shared_ptr<EouStreamRecognizer> manager;
    try {
        manager = makeRecognizer(vocalith::MLModelConfigurationUtils::defaultConfiguration(), StreamingChunkSize::ms320,
                                 1280, false);
        manager->loadModels(folder);
    } catch (const std::exception& e) {
        if (verbose) logErr(std::string("EOU load failed: ") + e.what());
        return failed(e.what());
    }
    warmupStreaming(*manager);
    eouState.install(root, std::move(manager));
    if (verbose) logErr("EOU streaming model loaded + warmed");
    return true;
}

void warmupCommand(const Command& c) {
    std::optional<std::string> failure;
    if (c.isTdt()) failure = warmupAsr(*c.context.loadedAsr->tdt);
    if (c.isCtc()) failure = warmupCtcZh(*c.context.loadedAsr->ctc);
    if (failure) return writeError(c.id, "warmup failed: " + *failure);
    writeReply(nlohmann::json{{"id", c.id}, {"type", "warmed"}});
    if (c.verbose()) logErr("warmup " + c.id + " ok");
}

void loadEouCommand(const Command& c) {
    if (!c.isTdt()) return writeError(c.id, "EOU streaming is not supported under the current model");
    const auto modelDir = request::text(c.request, "modelDir");
    if (!modelDir || modelDir->empty()) return writeError(c.id, "load-eou requires modelDir");
    if (refuseUnusablePath(c.id, "modelDir", modelDir)) return;
    // This load's own outcome decides the answer; a failed reload keeps the earlier model.
    std::string failure;
    if (!loadEouWarmup(c.context.eouState, *modelDir, c.verbose(), c.context.makeEouRecognizer, &failure) ||
        !c.context.eouState.getRoot()) {
        return writeError(c.id, "load-eou failed: " + (failure.empty() ? std::string("no model was installed") : failure));
    }
    writeReply(nlohmann::json{{"id", c.id}, {"type", "loaded"}});
}

void unloadEouCommand(const Command& c) {
    c.context.eouState.clear();
    writeReply(nlohmann::json{{"id", c.id}, {"type", "unloaded"}});
}

}  // namespace vocalith_run
