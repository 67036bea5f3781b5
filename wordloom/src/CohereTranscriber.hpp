#pragma once
// Audio of any length to text: cut at quiet points into chunks the model takes, skip chunks without
// speech, give each chunk a language, decode it and join the texts.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "TranscriptionEngine.hpp"

namespace wordloom {

struct LanguageOptions {
    std::optional<std::string> language;
    std::vector<std::string> candidates;
    std::map<std::string, double> prior;
    std::string fallback = "en";
    bool punctuation = true;
    std::optional<double> maxChunkSeconds;
};

struct TranscribedSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::string language;
    std::optional<double> languageConfidence;
};

struct TranscriptionResult {
    std::string text;
    std::string language;
    std::vector<TranscribedSegment> segments;
};

class CohereTranscriber {
public:
    explicit CohereTranscriber(TranscriptionEngine& engine) : engine_(&engine) {}

    TranscriptionEngine& engine() const { return *engine_; }

    TranscriptionResult transcribe(std::span<const float> samples, const LanguageOptions& options,
                                   const std::optional<std::vector<std::pair<double, double>>>& spans) const;
    std::vector<TranscribedSegment> transcribeRange(std::span<const float> samples, std::size_t from, std::size_t to,
                                                    const LanguageOptions& options, std::optional<std::string>& carriedLanguage) const;
    std::pair<std::string, std::optional<double>> chunkLanguage(EncodedAudio& encoded, const LanguageOptions& options,
                                                                const std::optional<std::string>& carriedLanguage, double seconds) const;
    bool containsSpeech(std::span<const float> samples, std::size_t from, std::size_t to) const;

    static std::vector<std::pair<std::size_t, std::size_t>> chunkRanges(std::span<const float> samples, std::size_t from,
                                                                        std::size_t to, std::int64_t sampleRate, double maxSeconds,
                                                                        double searchSeconds);
    static float peakWindowRMS(std::span<const float> samples, std::size_t from, std::size_t to, std::int64_t sampleRate);
    static std::string joinTexts(const std::vector<std::pair<std::string, std::string>>& pairs);
    static std::optional<std::string> dominantLanguage(const std::vector<TranscribedSegment>& segments);

private:
    TranscriptionEngine* engine_;
};

// Unicode white space and line breaks off both ends (tavro::utf8::trimmedWhiteSpace).
std::string trimmed(const std::string& s);

}  // namespace wordloom
