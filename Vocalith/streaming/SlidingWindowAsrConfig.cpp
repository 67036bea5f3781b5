#include "streaming/SlidingWindowAsrConfig.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/DoubleText.hpp"

namespace vocalith {

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double threshold) {
    return {chunkDuration, std::min(chunkDuration * 0.5, 1.0), 2.0, 2.0, 10.0, threshold, std::nullopt, std::nullopt};
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const { return leftSamples() + chunkSamples() + rightSamples(); }

void SlidingWindowAsrConfig::validate() const {
    for (const auto& [name, value] : {std::pair<const char*, double>{"chunkSeconds", chunkSeconds},
                                      {"leftContextSeconds", leftContextSeconds},
                                      {"rightContextSeconds", rightContextSeconds}}) {
        if (!std::isfinite(value) || value < 0 || value * sampleRate > 1e12) {
            throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " = " + doubleText(value) +
                                                              "s is not a usable duration");
        }
    }
    const auto total = windowSamples();
    if (total > maxWindowSamples) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            doubleText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(total) +
            " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    }
    // A chunk below one sample would never advance the window schedule.
    if (chunkSamples() < 1) {
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + doubleText(chunkSeconds) +
                                                          "s gives an empty chunk (" +
                                                          std::to_string(chunkSamples()) + " samples at 16 kHz)");
    }
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config = ASRConfig::defaultConfig();
    config.sampleRate = 16000;
    config.tdtConfig = tdtConfig.value_or(TdtConfig::defaultConfig());
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<TdtConfig> config) const {
    auto copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingLanguage(std::optional<Language> value) const {
    auto copy = *this;
    copy.language = value;
    return copy;
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> out;
    out.reserve(tokenTimings.size());
    for (const auto& t : tokenTimings) out.push_back(t.token);
    return out;
}

std::string audioSourceName(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {Case::streamAlreadyExists, "A stream already exists for source: " + audioSourceName(source)};
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(const std::string& underlying) {
    return {Case::audioBufferProcessingFailed, "Audio buffer processing failed: " + underlying};
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(const std::string& underlying) {
    return {Case::audioConversionFailed, "Audio conversion failed: " + underlying};
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(const std::string& underlying) {
    return {Case::modelProcessingFailed, "Model processing failed: " + underlying};
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    return {Case::invalidConfiguration, "Invalid configuration: " + message};
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Case::modelsNotLoaded, "ASR models have not been loaded"};
}
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Case::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace vocalith
