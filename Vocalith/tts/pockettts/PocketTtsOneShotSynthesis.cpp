#include <chrono>
#include <cstdio>

#include "foundation/TaskCancellation.hpp"
#include "runtime/AudioPostProcessor.hpp"
#include "runtime/AudioWAV.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsModelStore.hpp"
#include "tts/pockettts/PocketTtsSynthesis.hpp"
#include "tts/pockettts/PocketTtsSynthesizerLog.hpp"

namespace vocalith::PocketTtsSynthesizer {

namespace {

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
    const auto store = requireModelStore();
    const auto voiceData = store->voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
    const auto& logger = synthesizerLogger();
    logger.info("PocketTTS synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    while (auto frame = stream.next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    // A stream cut short by the caller's cancellation is not a finished synthesis.
    platform::foundation::TaskCancellation::checkCancellation();
    logger.info("Generated " + std::to_string(result.frameCount) + " frames in " +
                twoDecimals(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) + "s");
    const auto rate = static_cast<float>(PocketTtsConstants::audioSampleRate);
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(result.samples, rate, -3.0f, false);
    result.audio = AudioWAV::data(result.samples, rate, true);
    logger.info("Audio duration: " + twoDecimals(static_cast<double>(result.samples.size()) / rate) + "s");
    return result;
}

}  // namespace vocalith::PocketTtsSynthesizer
