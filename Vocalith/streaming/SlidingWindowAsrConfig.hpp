#pragma once
// Settings, published updates and failures of the sliding-window recognizer.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asr/ASRConfig.hpp"
#include "asr/ASRResult.hpp"
#include "asr/Language.hpp"
#include "asr/TdtConfig.hpp"
#include "runtime/AudioSampleSource.hpp"

namespace vocalith {

struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0;  // carried for clients; the recognizer ignores it
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    static SlidingWindowAsrConfig defaultConfig() { return {}; }
    static SlidingWindowAsrConfig streaming() { return {11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt}; }
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    // Left context, chunk and right context in samples at 16 kHz, each truncated on its own.
    std::int64_t windowSamples() const;
    // Throws SlidingWindowAsrError::invalidConfiguration for a window above 240000 samples, an
    // empty chunk, or a duration that is negative or not finite.
    void validate() const;
    ASRConfig asrConfig() const;
    SlidingWindowAsrConfig applying(std::optional<TdtConfig> config) const;
    SlidingWindowAsrConfig applyingLanguage(std::optional<Language> value) const;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxWindowSamples = 240000;
    std::int64_t chunkSamples() const { return static_cast<std::int64_t>(chunkSeconds * sampleRate); }
    std::int64_t leftSamples() const { return static_cast<std::int64_t>(leftContextSeconds * sampleRate); }
    std::int64_t rightSamples() const { return static_cast<std::int64_t>(rightContextSeconds * sampleRate); }
};

struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    std::vector<std::string> tokens() const;
};

class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Case {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // `underlying` is the description of the wrapped error.
    static SlidingWindowAsrError audioBufferProcessingFailed(const std::string& underlying);
    static SlidingWindowAsrError audioConversionFailed(const std::string& underlying);
    static SlidingWindowAsrError modelProcessingFailed(const std::string& underlying);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }

private:
    SlidingWindowAsrError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
    Case case_;
};

std::string audioSourceName(AudioSource source);

}  // namespace vocalith
