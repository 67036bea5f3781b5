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
    const auto a = static_cast<float>(rescoring::characterCount(glued));
    const auto b = static_cast<float>(rescoring::characterCount(spelling));
    const float longer = std::max(a, b), shorter = std::min(a, b);
    return longer > 0 ? std::sqrt(shorter / longer) : 1.0f;
}

std::int64_t wordCount(const std::string& normalized) {
    std::int64_t n = 0;
    bool in = false;
    for (char c : normalized) {
        if (c == ' ') in = false;
        else if (!in) {
            in = true;
            ++n;
        }
    }
    return n;
}

}  // namespace

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& w, const std::vector<std::string>& adjacent, float minSimilarity,
    std::optional<float> searchFloor) const {
    if (w.empty()) return {};
    const std::vector<std::string> a(adjacent.begin(), adjacent.begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min<std::size_t>(adjacent.size(), 3)));
    const auto k = static_cast<std::int64_t>(a.size());
    const float floor = std::min(searchFloor.value_or(minSimilarity), minSimilarity);
    auto radius = [&](std::int64_t length, std::int64_t minimum, std::int64_t cap) {
        return std::min<std::int64_t>(
            static_cast<std::int64_t>((1.0f - floor) * static_cast<float>(std::max(length, minimum))), cap);
    };
    auto threshold = [&](const CustomVocabularyTerm& t) { return t.minSimilarity.value_or(minSimilarity); };
    auto phrase = [&](std::int64_t length) {
        std::string p = w;
        for (std::int64_t i = 0; i < length - 1; ++i) p += " " + a[static_cast<std::size_t>(i)];
        return p;
    };
    std::vector<CandidateMatch> out;
    const bool glue2 = k >= 1 && !a[0].empty();
    const bool glue3 = k >= 2 && !a[0].empty() && !a[1].empty();

    if (useBKTree && bkTree) {
        auto collect = [&](const std::string& query, std::int64_t r, std::int64_t span, bool penalty) {
            for (const auto& hit : bkTree->search(query, r)) {
                float sim = stringSimilarity(query, hit.normalizedText);
                if (penalty) sim *= concatenationPenalty(query, hit.normalizedText);
                if (sim >= threshold(hit.term)) out.push_back({hit.term, sim, span});
            }
        };
        collect(w, radius(rescoring::characterCount(w), 3, bkTreeMaxDistance), 1, false);
        if (glue2) {
            const std::string g = w + a[0];
            collect(g, radius(rescoring::characterCount(g), 3, bkTreeMaxDistance), 2, true);
        }
        if (glue3) {
            const std::string g = w + a[0] + a[1];
            if (rescoring::characterCount(g) > 5)
                collect(g, radius(rescoring::characterCount(g), 0, bkTreeMaxDistance), 3, true);
        }
        for (std::int64_t len = 2; k >= 1 && len <= std::min<std::int64_t>(k, 3) + 1; ++len) {
            const std::string p = phrase(len);
            collect(p, radius(rescoring::characterCount(p), 3, bkTreeMaxDistance + 1), len, false);
        }
    } else {
        for (const auto& t : vocabulary_.terms) {
            const std::string n = normalizeForSimilarity(t.text);
            if (n.empty()) continue;
            const float th = threshold(t);
            if (wordCount(n) != 1) {
                for (std::int64_t len = 2; k >= 1 && len <= std::min<std::int64_t>(k, 3) + 1; ++len) {
                    const float sim = stringSimilarity(phrase(len), n);
                    if (sim >= th) out.push_back({t, sim, len});
                }
                continue;
            }
            const float sim = stringSimilarity(w, n);
            if (sim >= th) out.push_back({t, sim, 1});
            if (glue2) {
                const std::string g = w + a[0];
                const float s2 = stringSimilarity(g, n) * concatenationPenalty(g, n);
                if (s2 >= th) out.push_back({t, s2, 2});
            }
            if (glue3) {
                const std::string g = w + a[0] + a[1];
                if (rescoring::characterCount(g) >= 6) {
                    const float s3 = stringSimilarity(g, n) * concatenationPenalty(g, n);
                    if (s3 >= th) out.push_back({t, s3, 3});
                }
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const CandidateMatch& x, const CandidateMatch& y) {
        if (x.similarity != y.similarity) return x.similarity > y.similarity;
        return x.spanLength > y.spanLength;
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

void VocabularyRescorer::queueWordCentricCandidates(ConstrainedPass& pass, std::int64_t i, float searchFloor) const {
    const auto& normalized = pass.normalizedWords;
    const auto n = static_cast<std::int64_t>(normalized.size());
    const std::string& w = normalized[static_cast<std::size_t>(i)];
    if (w.empty()) return;
    std::vector<std::string> adjacent;
    for (std::int64_t j = i + 1; j < n && j <= i + 3 && !normalized[static_cast<std::size_t>(j)].empty(); ++j)
        adjacent.push_back(normalized[static_cast<std::size_t>(j)]);
    const auto candidates = findCandidateTermsForWord(w, adjacent, pass.minSimilarity, searchFloor);
    if (candidates.empty()) return;
    if (debugMode) {
        std::string list;
        for (std::size_t c = 0; c < candidates.size() && c < 5; ++c)
            list += (c ? ", " : "") + candidates[c].term.text + "(sim=" + rescoring::fixed2(candidates[c].similarity) +
                    ", span=" + std::to_string(candidates[c].spanLength) + ")";
        logger_.debug("  '" + pass.words[static_cast<std::size_t>(i)].word + "' -> " +
                      std::to_string(candidates.size()) + " candidates: " + list);
    }
    for (const auto& m : candidates) queueWordCentricMatch(pass, i, m);
}

void VocabularyRescorer::queueWordCentricMatch(ConstrainedPass& pass, std::int64_t i, const CandidateMatch& m) const {
    const auto& t = m.term;
    const auto& normalized = pass.normalizedWords;
    const std::int64_t len = m.spanLength;
    if (rescoring::characterCount(t.text) < vocabulary_.minTermLength || !rescoring::termTokens(t)) return;
    if (i + len > static_cast<std::int64_t>(normalized.size())) return;
    std::string phrase;
    for (std::int64_t k = i; k < i + len; ++k) phrase += (k > i ? " " : "") + normalized[static_cast<std::size_t>(k)];
    if (phrase == normalizeForSimilarity(t.text)) return;
    const auto forms = buildNormalizedForms(t);
    const bool own = std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& f) { return f.text == phrase; });
    if (pass.vocabularyNormalizedSet.count(phrase) && !own) {
        if (debugMode) logger_.debug("  Skipping '" + t.text + "': phrase '" + phrase + "' matches another vocab term");
        return;
    }
    const std::string& w = normalized[static_cast<std::size_t>(i)];
    float threshold = t.minSimilarity.value_or(pass.minSimilarity);
    std::vector<std::string> spanWords;
    if (len == 1) {
        threshold = checkLengthRatioRules(w, t.text, m.similarity, threshold);
    } else {
        threshold = std::max(threshold, 0.55f);
        for (std::int64_t k = i; k < i + len; ++k) spanWords.push_back(normalized[static_cast<std::size_t>(k)]);
    }
    const auto [skip, adjusted] = checkStopwordRules(w, len, spanWords, t.text, threshold);
    if (skip || m.similarity < adjusted) return;
    evaluateAndQueue(spanCandidate(CandidateOrigin::wordCentric, t, std::nullopt, m.similarity, pass.words, i, len),
                     pass);
}

}  // namespace vocalith
