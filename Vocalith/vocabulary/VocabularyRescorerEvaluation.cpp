// Candidate gates and the constrained-CTC comparison of a term with the words it would replace.
#include <cmath>
#include <cstdio>
#include <limits>

#include "runtime/StringUtils.hpp"
#include "vocabulary/CtcDPAlgorithm.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CtcTokenizer.hpp"
#include "vocabulary/VocabularyRescorer.hpp"
#include "vocabulary/VocabularyRescorerSupport.hpp"

namespace vocalith {

namespace {
std::optional<float> finite(float v) { return std::isfinite(v) ? std::optional<float>(v) : std::nullopt; }

bool isUppercaseCharacter(const std::string& ch) {
    return !ch.empty() && StringUtils::lowercased(ch) != ch;
}
bool isLowercaseCharacter(const std::string& ch) {
    return !ch.empty() && StringUtils::uppercasingFirstCharacter(ch) != ch && StringUtils::lowercased(ch) == ch;
}

// The term with its first letter raised when the first word it replaces starts with a capital.
std::string casedLike(const std::string& originalPhrase, const std::string& term) {
    std::string firstWord = originalPhrase.substr(0, originalPhrase.find(' '));
    std::string replacement = term;
    const auto originalChars = StringUtils::graphemes(firstWord);
    const auto termChars = StringUtils::graphemes(term);
    if (!originalChars.empty() && !termChars.empty() && isUppercaseCharacter(originalChars[0]) &&
        isLowercaseCharacter(termChars[0]))
        replacement = StringUtils::uppercasingFirstCharacter(term);
    return replacement;
}

// One comparison's scores: the term in its better tokenization, the words as heard, and the boost.
struct ComparisonScores {
    float vocabulary;
    float original;
    float boost;
    float boosted;
    std::size_t termTokenCount;
    bool noBoundary;
    bool replace() const { return original < boosted; }
};

void logComparison(const AppLogger& logger, const VocabularyRescorer::Config& config,
                   const VocabularyRescorer::CTCMatchCandidate& c, float cbw, const ComparisonScores& s) {
    logger.debug(std::string("  ") + (c.spanLength >= 2 ? "[MULTI] " : "") + "'" + c.originalPhrase + "' vs '" +
                 c.vocabTerm + "' (sim=" + rescoring::fixed2(c.similarity) + ", span=" + std::to_string(c.spanLength) +
                 ")");
    logger.debug("    TDT span: [" + rescoring::fixed2(c.spanStartTime) + "-" + rescoring::fixed2(c.spanEndTime) + "s]");
    logger.debug("    CTC('" + c.originalPhrase + "'): " + rescoring::fixed2(s.original));
    const std::string weight = config.useAdaptiveThresholds
                                   ? "adaptive=" + rescoring::fixed2(s.boost) + " (base=" + std::to_string(cbw) +
                                         ", tokens=" + std::to_string(s.termTokenCount) + ")"
                                   : rescoring::fixed2(cbw);
    logger.debug("    CTC('" + c.vocabTerm + "' [" + (s.noBoundary ? "no-boundary" : "boundary") +
                 "]): " + rescoring::fixed2(s.vocabulary) + " + cbw=" + weight + " = " + rescoring::fixed2(s.boosted));
    logger.debug(s.replace() ? "    -> REPLACE (vocab > original)" : "    -> KEEP (vocab <= original)");
}

VocabularyRescorer::CTCMatchResult comparedResult(const VocabularyRescorer::CTCMatchCandidate& c,
                                                  const ComparisonScores& s, std::string replacement) {
    VocabularyRescorer::CTCMatchResult r;
    r.shouldReplace = s.replace();
    r.comparisonWasPerformed = true;
    r.originalScore = s.original;
    r.boostedVocabScore = s.boosted;
    r.rawVocabularyCTCScore = finite(s.vocabulary);
    r.rawOriginalCTCScore = finite(s.original);
    r.effectiveBoost = finite(s.boost);
    r.replacement = std::move(replacement);
    r.reason = VocabularyRescorer::ctcComparisonReason(c.spanLength == 1 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)",
                                                       c.vocabTerm, s.boosted, c.originalPhrase, s.original,
                                                       s.replace());
    return r;
}
}  // namespace

const std::set<std::string>& VocabularyRescorer::stopwords() {
    static const std::set<std::string> words = {
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last"};
    return words;
}

const std::set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::set<std::string> words = {
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she", "it", "we", "they",
        "me", "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this", "that", "these",
        "those", "who", "what", "which", "where", "when", "how", "why"};
    return words;
}

float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const auto termLength = rescoring::characterCount(vocabTerm);
    if (termLength == 0) return minSimilarity;
    const auto wordLength = rescoring::characterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < 0.75f && wordLength < 5) {
        const float raised = std::max(minSimilarity, 0.8f);
        if (debugMode && currentSimilarity >= minSimilarity)
            logger_.debug("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + rescoring::fixed2(ratio) +
                          "), raising threshold to " + rescoring::fixed2(raised));
        return raised;
    }
    return minSimilarity;
}

std::pair<bool, float> VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord, std::int64_t spanLength,
                                                              const std::vector<std::string>& spanWords,
                                                              const std::string& vocabTerm,
                                                              float currentSimilarity) const {
    if (spanLength == 1) {
        if (stopwords().count(normalizedWord)) {
            if (debugMode)
                logger_.debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" +
                              vocabTerm + "'");
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    for (const auto& w : spanWords) {
        if (multiWordStopwords().count(w)) {
            const float raised = std::max(currentSimilarity, 0.85f);
            if (debugMode) {
                std::string joined;
                for (const auto& s : spanWords) joined += (joined.empty() ? "" : " ") + s;
                logger_.debug("    [STOPWORD] span '" + joined + "' contains stopword, raising threshold to " +
                              rescoring::fixed2(raised));
            }
            return {false, raised};
        }
    }
    return {false, currentSimilarity};
}

std::optional<IndexRange> VocabularyRescorer::frameWindow(double start, double end, double frameDuration,
                                                          double marginSeconds, std::int64_t frameCount) {
    // Times come from the recognizer: reject what cannot index frames rather than converting it blindly.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration) || !std::isfinite(start) || !std::isfinite(end) ||
        !std::isfinite(marginSeconds))
        return std::nullopt;
    const double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4);
    auto toFrames = [&](double seconds) -> std::int64_t {
        const double f = std::trunc(seconds / frameDuration);
        if (!std::isfinite(f)) return f < 0 ? -static_cast<std::int64_t>(limit) : static_cast<std::int64_t>(limit);
        return static_cast<std::int64_t>(std::clamp(f, -limit, limit));
    };
    const std::int64_t margin = std::max<std::int64_t>(0, toFrames(marginSeconds));
    const std::int64_t lo = std::max<std::int64_t>(0, toFrames(start) - margin);
    const std::int64_t hi = std::min<std::int64_t>(toFrames(end) + margin, frameCount);
    return IndexRange{std::min(lo, std::max<std::int64_t>(hi, 0)), std::max<std::int64_t>(hi, 0)};
}

std::string VocabularyRescorer::ctcComparisonReason(const std::string& prefix, const std::string& vocabularyTerm,
                                                    float boostedVocabularyScore, const std::string& originalPhrase,
                                                    float originalScore, bool comparisonPassed) {
    return prefix + ": '" + vocabularyTerm + "'=" + rescoring::fixed2(boostedVocabularyScore) + " " +
           (comparisonPassed ? ">" : "<=") + " '" + originalPhrase + "'=" + rescoring::fixed2(originalScore);
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
    const float negInf = -std::numeric_limits<float>::infinity();
    const auto window = frameWindow(candidate.spanStartTime, candidate.spanEndTime, frameDuration, marginSeconds,
                                    static_cast<std::int64_t>(logProbs.size()));
    const std::int64_t blankId = spotter_ ? spotter_->blankId() : 0;
    auto score = [&](const std::vector<std::int64_t>& tokens) {
        if (!window || tokens.empty()) return negInf;
        return CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, tokens, window->lower, window->upper, blankId).score;
    };
    float vocabularyScore = score(candidate.vocabTokens);
    auto unavailable = [&](const std::string& reason) {
        CTCMatchResult result;
        result.originalScore = negInf;
        result.boostedVocabScore = vocabularyScore;
        result.rawVocabularyCTCScore = finite(vocabularyScore);
        result.replacement = candidate.vocabTerm;
        result.reason = reason;
        return result;
    };
    if (!ctcTokenizer_) {
        if (debugMode) logger_.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return unavailable("No tokenizer available");
    }
    if (!window) return unavailable("CTC comparison unavailable: the span has no usable time");
    std::size_t termTokenCount = candidate.vocabTokens.size();
    bool noBoundary = false;
    const auto alternative = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
    if (!alternative.empty() && alternative != candidate.vocabTokens) {
        const float alt = score(alternative);
        if (alt > vocabularyScore) {
            vocabularyScore = alt;
            termTokenCount = alternative.size();
            noBoundary = true;
        }
    }
    const auto originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        if (debugMode) logger_.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return unavailable("Empty tokens for original phrase");
    }
    const float originalScore = score(originalTokens);
    const float boost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(termTokenCount));
    const ComparisonScores scores{vocabularyScore, originalScore, boost, vocabularyScore + boost, termTokenCount, noBoundary};
    if (debugMode) logComparison(logger_, config_, candidate, cbw, scores);
    return comparedResult(candidate, scores, casedLike(candidate.originalPhrase, candidate.vocabTerm));
}

namespace {
std::string nonNumericComparisonReason(const std::string& legacyReason, bool performed, bool passed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos)
        return legacyReason;
    if (!performed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (passed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}
}  // namespace

VocabularyRescorer::CandidateEvidence VocabularyRescorer::makeCandidateEvidence(
    std::int64_t candidateID, const CTCMatchCandidate& candidate, const CTCMatchResult& result, IndexRange wordRange,
    std::optional<IndexRange> baseTextUTF8Range) {
    auto present = [](const std::optional<float>& score) { return score && std::isfinite(*score) ? score : std::nullopt; };
    const bool missing = !present(result.rawVocabularyCTCScore) || !present(result.rawOriginalCTCScore) ||
                         !present(result.effectiveBoost);
    CandidateEvidence evidence;
    evidence.candidateID = candidateID;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = present(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = present(result.rawOriginalCTCScore);
    evidence.effectiveBoost = present(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = baseTextUTF8Range;
    evidence.startTime = std::isfinite(candidate.spanStartTime) ? std::optional<double>(candidate.spanStartTime) : std::nullopt;
    evidence.endTime = std::isfinite(candidate.spanEndTime) ? std::optional<double>(candidate.spanEndTime) : std::nullopt;
    evidence.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    evidence.legacyOutcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                      : result.shouldReplace         ? LegacyApplicationOutcome::applied
                                                : LegacyApplicationOutcome::rejectedByComparison;
    evidence.reason = missing ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, evidence.comparisonPassed) : result.reason;
    return evidence;
}

}  // namespace vocalith
