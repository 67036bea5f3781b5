#pragma once
// Corrects a finished transcript against a user's vocabulary: words that look like a term are
// compared with the term on the CTC log-probabilities of the same audio and replaced when the term
// explains the sound better. This header holds the rescorer, its configuration and its records.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "asr/ASRResult.hpp"
#include "runtime/AppLogger.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace vocalith {

class CtcKeywordSpotter;

// A half-open index range lower..<upper.
struct IndexRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool empty() const { return lower >= upper; }
    std::int64_t count() const { return upper - lower; }
    bool operator==(const IndexRange&) const = default;
};

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        // Built once, from the environment at first use.
        static const Config& defaultConfig();
        bool operator==(const Config&) const = default;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;
        bool operator==(const WordTiming&) const = default;
    };

    struct NormalizedForm {
        std::string text;
        std::int64_t wordCount = 0;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm&) const = default;
    };

    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       Config config);

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const Config& config() const { return config_; }

    // Text forms and similarity.
    static std::string normalizeForSimilarity(const std::string& text);
    static float stringSimilarity(const std::string& a, const std::string& b);
    static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    std::set<std::string> buildVocabularyNormalizedSet() const;

    // Words from token timings and their time and token spans.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);
    std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& words, double start, double end,
                                          double fallbackRadius) const;
    static std::optional<std::pair<std::int64_t, double>> nearestWord(const std::vector<WordTiming>& words,
                                                                      double center);
    static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& wordIndices,
                                                const std::vector<WordTiming>& words);

    // UTF-8 byte ranges of words in a text.
    static std::optional<std::string> substring(const std::string& text, IndexRange utf8Range);
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(const std::string& baseText,
                                                                             const std::vector<std::string>& baseWords);
    // The range is in bytes and must lie on character boundaries.
    static std::optional<IndexRange> lexicalUTF8Range(IndexRange range, const std::string& text);
    static bool isSafeLexicalBoundary(const std::string& character);
    static bool isDelimiterOnly(const std::string& slice);
    static std::optional<IndexRange> candidateBaseTextUTF8Range(
        IndexRange wordRange, const std::vector<std::optional<IndexRange>>& alignedWordRanges,
        const std::string& baseText, const std::string& basePhrase);

    static bool isWordBoundary(const std::string& token);
    static std::string stripWordBoundaryPrefix(const std::string& token);

    bool debugMode = false;

private:
    AppLogger logger_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    Config config_;
};

}  // namespace vocalith
