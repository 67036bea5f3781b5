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

#include "SampleWindows.hpp"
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
    // The same, reading the samples as the chunks move forward: a file costs its chunk, not its
    // length. The spans need the total count first.
    TranscriptionResult transcribe(SampleWindows& samples, const LanguageOptions& options,
                                   const std::optional<std::vector<std::pair<double, double>>>& spans) const;
    std::vector<TranscribedSegment> transcribeRange(std::span<const float> samples, std::size_t from, std::size_t to,
                                                    const LanguageOptions& options, std::optional<std::string>& carriedLanguage) const;
    // Samples [from, min(to, total)): `to` may lie past the end.
    std::vector<TranscribedSegment> transcribeRange(SampleWindows& samples, std::size_t from, std::size_t to,
                                                    const LanguageOptions& options, std::optional<std::string>& carriedLanguage) const;
    std::pair<std::string, std::optional<double>> chunkLanguage(EncodedAudio& encoded, const LanguageOptions& options,
                                                                const std::optional<std::string>& carriedLanguage, double seconds) const;
    bool containsSpeech(std::span<const float> samples, std::size_t from, std::size_t to) const;

    static std::vector<std::pair<std::size_t, std::size_t>> chunkRanges(std::span<const float> samples, std::size_t from,
                                                                        std::size_t to, std::int64_t sampleRate, double maxSeconds,
                                                                        double searchSeconds);
    // chunkRanges one chunk at a time, reading only to the end of the chunk after the one given
    // (the same ranges, for `to` within the samples; past them, as if `to` were their end).
    class ChunkCutter {
    public:
        ChunkCutter(SampleWindows& samples, std::size_t from, std::size_t to, std::int64_t sampleRate, double maxSeconds,
                    double searchSeconds);
        std::optional<std::pair<std::size_t, std::size_t>> next();

    private:
        SampleWindows* samples_;
        std::size_t from_, to_;
        std::int64_t maxLen_, searchLen_, win_, half_;
        std::int64_t pos_ = 0, target_ = 0;
        bool started_ = false, done_ = false;
        std::optional<std::pair<std::size_t, std::size_t>> last_;
    };
    static float peakWindowRMS(std::span<const float> samples, std::size_t from, std::size_t to, std::int64_t sampleRate);
    static std::string joinTexts(const std::vector<std::pair<std::string, std::string>>& pairs);
    // One step of joinTexts: `text` of `language` appended to what was joined so far.
    static void appendJoined(std::string& joined, std::string_view text, const std::string& language);
    static std::optional<std::string> dominantLanguage(const std::vector<TranscribedSegment>& segments);

private:
    TranscriptionEngine* engine_;
};

}  // namespace wordloom
