// The word-centric pass: every transcript word looks up the terms spelled like it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/StringUtils.hpp"
#include "vocabulary/BKTree.hpp"
#include "vocabulary/VocabularyRescorer.hpp"
#include "vocabulary/VocabularyRescorerSupport.hpp"

namespace vocalith {

namespace {
float concatenationPenalty(const std::string& glued, const std::string& spelling) {
    const auto gluedLength = static_cast<float>(rescoring::characterCount(glued));
    const auto spellingLength = static_cast<float>(rescoring::characterCount(spelling));
    const float longer = std::max(gluedLength, spellingLength), shorter = std::min(gluedLength, spellingLength);
    return longer > 0 ? std::sqrt(shorter / longer) : 1.0f;
}

std::int64_t wordCount(const std::string& normalized) {
    std::int64_t count = 0;
    bool inWord = false;
    for (char character : normalized) {
        if (character == ' ') inWord = false;
        else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity,
    std::optional<float> searchFloor) const {
    if (word.empty()) return {};
    const std::vector<std::string> nextWords(adjacent.begin(), adjacent.begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min<std::size_t>(adjacent.size(), 3)));
    const auto nextCount = static_cast<std::int64_t>(nextWords.size());
    const float floor = std::min(searchFloor.value_or(minSimilarity), minSimilarity);
    auto radius = [&](std::int64_t length, std::int64_t minimum, std::int64_t cap) {
        return std::min<std::int64_t>(
            static_cast<std::int64_t>((1.0f - floor) * static_cast<float>(std::max(length, minimum))), cap);
    };
    auto threshold = [&](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
    auto phrase = [&](std::int64_t length) {
        std::string joined = word;
        for (std::int64_t i = 0; i < length - 1; ++i) joined += " " + nextWords[static_cast<std::size_t>(i)];
        return joined;
    };
    std::vector<CandidateMatch> out;
    const bool glue2 = nextCount >= 1 && !nextWords[0].empty();
    const bool glue3 = nextCount >= 2 && !nextWords[0].empty() && !nextWords[1].empty();

    if (useBKTree && bkTree) {
        auto collect = [&](const std::string& query, std::int64_t searchRadius, std::int64_t span, bool penalty) {
            for (const auto& hit : bkTree->search(query, searchRadius)) {
                float sim = stringSimilarity(query, hit.normalizedText);
                if (penalty) sim *= concatenationPenalty(query, hit.normalizedText);
                if (sim >= threshold(hit.term)) out.push_back({hit.term, sim, span});
            }
        };
        collect(word, radius(rescoring::characterCount(word), 3, bkTreeMaxDistance), 1, false);
        if (glue2) {
            const std::string glued = word + nextWords[0];
            collect(glued, radius(rescoring::characterCount(glued), 3, bkTreeMaxDistance), 2, true);
        }
        if (glue3) {
            const std::string glued = word + nextWords[0] + nextWords[1];
            if (rescoring::characterCount(glued) > 5)
                collect(glued, radius(rescoring::characterCount(glued), 0, bkTreeMaxDistance), 3, true);
        }
        for (std::int64_t len = 2; nextCount >= 1 && len <= std::min<std::int64_t>(nextCount, 3) + 1; ++len) {
            const std::string joined = phrase(len);
            collect(joined, radius(rescoring::characterCount(joined), 3, bkTreeMaxDistance + 1), len, false);
        }
    } else {
        for (const auto& term : vocabulary_.terms) {
            const std::string normalized = normalizeForSimilarity(term.text);
            if (normalized.empty()) continue;
            const float th = threshold(term);
            if (wordCount(normalized) != 1) {
                for (std::int64_t len = 2; nextCount >= 1 && len <= std::min<std::int64_t>(nextCount, 3) + 1; ++len) {
                    const float sim = stringSimilarity(phrase(len), normalized);
                    if (sim >= th) out.push_back({term, sim, len});
                }
                continue;
            }
            const float sim = stringSimilarity(word, normalized);
            if (sim >= th) out.push_back({term, sim, 1});
            if (glue2) {
                const std::string glued = word + nextWords[0];
                const float s2 = stringSimilarity(glued, normalized) * concatenationPenalty(glued, normalized);
                if (s2 >= th) out.push_back({term, s2, 2});
            }
            if (glue3) {
                const std::string glued = word + nextWords[0] + nextWords[1];
                if (rescoring::characterCount(glued) >= 6) {
                    const float s3 = stringSimilarity(glued, normalized) * concatenationPenalty(glued, normalized);
                    if (s3 >= th) out.push_back({term, s3, 3});
                }
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const CandidateMatch& lhs, const CandidateMatch& rhs) {
        if (lhs.similarity != rhs.similarity) return lhs.similarity > rhs.similarity;
        return lhs.spanLength > rhs.spanLength;
    });
    return out;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* collector) const {
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false, {}};
    const auto n = static_cast<std::int64_t>(wordTimings.size());
    if (debugMode) {
        char duration[64];
        std::snprintf(duration, sizeof duration, "%.4f", frameDuration);
        logger_.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        logger_.debug("Words: " + std::to_string(n) + ", Frames: " + std::to_string(logProbs.size()) +
                      ", Vocab: " + std::to_string(vocabulary_.terms.size()));
        logger_.debug(std::string("Frame duration: ") + duration + "s");
        logger_.debug("CBW: " + std::to_string(cbw) + ", Margin: " + std::to_string(marginSeconds) +
                      "s, MinSimilarity: " + std::to_string(minSimilarity));
        logger_.debug(useBKTree ? "Mode: BK-tree O(W \u00d7 log V)" : "Mode: Linear scan O(W \u00d7 V)");
    }
    auto pass = startConstrainedPass(wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, collector);
    float floor = minSimilarity;
    for (const auto& t : vocabulary_.terms) floor = std::min(floor, t.minSimilarity.value_or(minSimilarity));
    for (std::int64_t i = 0; i < n; ++i) queueWordCentricCandidates(pass, i, floor);
    return finishConstrainedPass(transcript, pass);
}

void VocabularyRescorer::queueWordCentricCandidates(ConstrainedPass& pass, std::int64_t wordIndex, float searchFloor) const {
    const auto& normalized = pass.normalizedWords;
    const auto wordTotal = static_cast<std::int64_t>(normalized.size());
    const std::string& word = normalized[static_cast<std::size_t>(wordIndex)];
    if (word.empty()) return;
    std::vector<std::string> adjacent;
    for (std::int64_t j = wordIndex + 1; j < wordTotal && j <= wordIndex + 3 && !normalized[static_cast<std::size_t>(j)].empty(); ++j)
        adjacent.push_back(normalized[static_cast<std::size_t>(j)]);
    const auto candidates = findCandidateTermsForWord(word, adjacent, pass.minSimilarity, searchFloor);
    if (candidates.empty()) return;
    if (debugMode) {
        std::string list;
        for (std::size_t shown = 0; shown < candidates.size() && shown < 5; ++shown)
            list += (shown ? ", " : "") + candidates[shown].term.text + "(sim=" + rescoring::fixed2(candidates[shown].similarity) +
                    ", span=" + std::to_string(candidates[shown].spanLength) + ")";
        logger_.debug("  '" + pass.words[static_cast<std::size_t>(wordIndex)].word + "' -> " +
                      std::to_string(candidates.size()) + " candidates: " + list);
    }
    for (const auto& match : candidates) queueWordCentricMatch(pass, wordIndex, match);
}

void VocabularyRescorer::queueWordCentricMatch(ConstrainedPass& pass, std::int64_t wordIndex, const CandidateMatch& match) const {
    const auto& term = match.term;
    const auto& normalized = pass.normalizedWords;
    const std::int64_t len = match.spanLength;
    if (rescoring::characterCount(term.text) < vocabulary_.minTermLength || !rescoring::termTokens(term)) return;
    if (wordIndex + len > static_cast<std::int64_t>(normalized.size())) return;
    std::string phrase;
    for (std::int64_t k = wordIndex; k < wordIndex + len; ++k) phrase += (k > wordIndex ? " " : "") + normalized[static_cast<std::size_t>(k)];
    if (phrase == normalizeForSimilarity(term.text)) return;
    const auto forms = buildNormalizedForms(term);
    const bool own = std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& form) { return form.text == phrase; });
    if (pass.vocabularyNormalizedSet.count(phrase) && !own) {
        if (debugMode) logger_.debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
        return;
    }
    const std::string& word = normalized[static_cast<std::size_t>(wordIndex)];
    float threshold = term.minSimilarity.value_or(pass.minSimilarity);
    std::vector<std::string> spanWords;
    if (len == 1) {
        threshold = checkLengthRatioRules(word, term.text, match.similarity, threshold);
    } else {
        threshold = std::max(threshold, 0.55f);
        for (std::int64_t k = wordIndex; k < wordIndex + len; ++k) spanWords.push_back(normalized[static_cast<std::size_t>(k)]);
    }
    const auto [skip, adjusted] = checkStopwordRules(word, len, spanWords, term.text, threshold);
    if (skip || match.similarity < adjusted) return;
    evaluateAndQueue(spanCandidate(CandidateOrigin::wordCentric, term, std::nullopt, match.similarity, pass.words, wordIndex, len),
                     pass);
}

}  // namespace vocalith
