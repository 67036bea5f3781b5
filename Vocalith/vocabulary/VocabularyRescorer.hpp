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
#include "vocabulary/VocabularyRescoreOutput.hpp"

namespace vocalith {

class BKTree;
class CtcKeywordSpotter;
class CtcTokenizer;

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
        // The context-biasing weight for a term of tokenCount CTC tokens.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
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

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    static std::string rawValue(CandidateOrigin origin);
    static std::optional<CandidateOrigin> candidateOrigin(const std::string& raw);

    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
    static std::string rawValue(LegacyApplicationOutcome outcome);
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(const std::string& raw);

    using RescoringResult = VocabularyRescoringResult;
    using RescoreOutput = VocabularyRescoreOutput;

    struct CandidateEvidence {
        std::int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<std::int64_t> vocabTokens;
        float similarity = 0;
        std::int64_t spanLength = 0;
        std::vector<std::int64_t> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        std::optional<std::int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> alignedWordRanges;
        std::vector<CandidateEvidence> candidates;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        std::int64_t spanLength = 1;
    };

    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    using LogProbs = std::vector<std::vector<float>>;

    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       Config config, std::shared_ptr<const CtcTokenizer> ctcTokenizer = nullptr);

    // Loads the CTC tokenizer from the folder (the default CTC model folder when absent); its error
    // passes through unchanged.
    static VocabularyRescorer create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                     CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::string>& ctcModelDirectory = std::nullopt);

    // Rescoring entry points.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;

    // Terms spelled like the word, like it glued to the words after it, or like the phrase they
    // make; best first.
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;

    // Candidate gates and the acoustic comparison.
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    std::pair<bool, float> checkStopwordRules(const std::string& normalizedWord, std::int64_t spanLength,
                                              const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                              float currentSimilarity) const;
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    // The frame window [start, end) of a span; absent when the times or the frame duration are unusable.
    static std::optional<IndexRange> frameWindow(double start, double end, double frameDuration, double marginSeconds,
                                                 std::int64_t frameCount);
    static std::string ctcComparisonReason(const std::string& prefix, const std::string& vocabularyTerm,
                                           float boostedVocabularyScore, const std::string& originalPhrase,
                                           float originalScore, bool comparisonPassed);
    static CandidateEvidence makeCandidateEvidence(std::int64_t candidateID, const CTCMatchCandidate& candidate,
                                                   const CTCMatchResult& result, IndexRange wordRange,
                                                   std::optional<IndexRange> baseTextUTF8Range);
    static const std::set<std::string>& stopwords();
    static const std::set<std::string>& multiWordStopwords();

    // Arbitration and evidence.
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence);
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<std::int64_t>& occupiedIndices);
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<std::int64_t>& appliedCandidateIDs);
    // Applies the accepted winners by editing the transcript in place: only the bytes of the replaced
    // words change, so punctuation and anything the tokens do not cover stay as they were.
    RescoreOutput finalizeReplacements(const std::string& transcript, const std::vector<PendingReplacement>& pending,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;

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
    // On: the word-centric pass with BK-tree lookups (when a tree is set); off: the term-centric pass.
    bool useBKTree = false;
    std::shared_ptr<const BKTree> bkTree;
    std::int64_t bkTreeMaxDistance = 3;

private:
    RescoreOutput evaluateTokenCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                          double marginSeconds, float minSimilarity,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;

    // What one constrained-CTC pass reads and the replacements it queues; both passes start and
    // finish it alike and differ only in how they find candidates.
    struct ConstrainedPass {
        const std::vector<WordTiming>& words;
        const LogProbs& logProbs;
        double frameDuration;
        float cbw;
        double marginSeconds;
        float minSimilarity;
        CandidateEvidenceCollector* candidateEvidence;
        std::set<std::string> vocabularyNormalizedSet;
        std::vector<std::string> normalizedWords;
        std::vector<PendingReplacement> pending;
    };
    // One term's normalized forms, split into those of one word and those of several.
    struct TermForms;

    ConstrainedPass startConstrainedPass(const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
                                         double frameDuration, float cbw, double marginSeconds, float minSimilarity,
                                         CandidateEvidenceCollector* candidateEvidence) const;
    RescoreOutput finishConstrainedPass(const std::string& transcript, const ConstrainedPass& pass) const;
    // The candidate of count words from the word at index from.
    static CTCMatchCandidate spanCandidate(CandidateOrigin origin, const CustomVocabularyTerm& term,
                                           const std::optional<std::string>& matchedAlias, float similarity,
                                           const std::vector<WordTiming>& words, std::int64_t from, std::int64_t count);
    void evaluateAndQueue(const CTCMatchCandidate& candidate, ConstrainedPass& pass) const;
    void queueTermCentricCandidates(ConstrainedPass& pass, const CustomVocabularyTerm& term) const;
    void queueMultiWordCandidates(ConstrainedPass& pass, const TermForms& forms) const;
    void queueSingleWordCandidates(ConstrainedPass& pass, const TermForms& forms) const;
    void queueWordCentricCandidates(ConstrainedPass& pass, std::int64_t wordIndex, float searchFloor) const;
    void queueWordCentricMatch(ConstrainedPass& pass, std::int64_t wordIndex, const CandidateMatch& match) const;

    AppLogger logger_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    Config config_;
};

}  // namespace vocalith
