#pragma once
// What a transcription returns: text, confidence, durations, token timings and the optional
// performance figures and vocabulary terms; with their JSON form.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

struct TokenTiming {
    std::string token;  // the piece, word marks turned into blanks
    int tokenId = 0;
    double startTime = 0;  // seconds
    double endTime = 0;
    float confidence = 0;

    TokenTiming() = default;
    TokenTiming(std::string token, int tokenId, double startTime, double endTime, float confidence)
        : token(std::move(token)), tokenId(tokenId), startTime(startTime), endTime(endTime), confidence(confidence) {}
    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    WordTiming() = default;
    WordTiming(std::string word, double startTime, double endTime)
        : word(std::move(word)), startTime(startTime), endTime(endTime) {}
    bool operator==(const WordTiming&) const = default;
};

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    std::string summary() const;
    bool operator==(const ASRPerformanceMetrics&) const = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;        // seconds of audio
    double processingTime = 0;  // wall-clock seconds
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // duration / processingTime in single precision; no guard against 0.
    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

    // A copy with the text and the two term lists replaced; timings are not rebuilt.
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult&) const = default;
};

// Decoding failures of the JSON forms (missing keys, wrong kinds, malformed text).
class ASRJSONError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// JSON objects with the keys in field order; absent optionals write no key.
std::string toJSON(const ASRResult& result);
std::string toJSON(const TokenTiming& timing);
std::string toJSON(const WordTiming& timing);
std::string toJSON(const ASRPerformanceMetrics& metrics);
ASRResult asrResultFromJSON(std::string_view json);
TokenTiming tokenTimingFromJSON(std::string_view json);
WordTiming wordTimingFromJSON(std::string_view json);
ASRPerformanceMetrics performanceMetricsFromJSON(std::string_view json);

// A word of a decode, with the pieces [firstPiece, endPiece) it was joined from; `contiguous` when
// no skipped piece lies between them.
struct PieceWord {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    std::int64_t firstPiece = 0;
    std::int64_t endPiece = 0;
    bool contiguous = true;
};

// The one grouping of word pieces into words: a piece starting with the word mark or a blank starts
// a word, as does any piece after a bare mark; "<blank>", "<pad>" and empty pieces are skipped; a
// word runs from its first piece's start to its last piece's end, is trimmed and is never empty.
std::vector<PieceWord> groupPiecesIntoWords(const std::vector<TokenTiming>& tokens);
// The same as word timings.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace vocalith
