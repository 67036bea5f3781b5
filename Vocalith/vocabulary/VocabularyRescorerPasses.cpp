// The constrained-CTC rescoring passes: the start and the finish both passes share, term-centric
// candidates and spotter-anchored rescue.
#include <algorithm>
#include <cstdio>

#include "runtime/StringUtils.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/VocabularyRescorer.hpp"
#include "vocabulary/VocabularyRescorerSupport.hpp"

namespace vocalith {

namespace {
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string joinWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::int64_t from, std::int64_t count) {
    std::string out;
    for (std::int64_t k = from; k < from + count; ++k) {
        if (k > from) out += ' ';
        out += words[static_cast<std::size_t>(k)].word;
    }
    return out;
}

std::vector<std::int64_t> indicesFrom(std::int64_t from, std::int64_t count) {
    std::vector<std::int64_t> out;
    for (std::int64_t k = 0; k < count; ++k) out.push_back(from + k);
    return out;
}

// Raises best (and its alias) to the most similar of the forms.
void raiseToBestForm(const std::string& text, const std::vector<const VocabularyRescorer::NormalizedForm*>& forms,
                     float& best, std::optional<std::string>& alias) {
    for (const auto* f : forms) {
        const float sim = VocabularyRescorer::stringSimilarity(text, f->text);
        if (sim > best) {
            best = sim;
            alias = f->matchedAlias;
        }
    }
}

// How many words from wordIndex spell a one-word term best: the word alone, or glued to the one or
// two after it when the term is long enough and those words are no form of it themselves.
std::int64_t gluedSpanLength(const std::vector<std::string>& normalized, std::int64_t wordIndex, std::int64_t termLength,
                             const std::vector<const VocabularyRescorer::NormalizedForm*>& single, float& best,
                             std::optional<std::string>& alias) {
    const auto wordTotal = static_cast<std::int64_t>(normalized.size());
    auto nearForm = [&](const std::string& text) {
        return std::any_of(single.begin(), single.end(), [&](const VocabularyRescorer::NormalizedForm* form) {
            return VocabularyRescorer::stringSimilarity(text, form->text) >= 0.9f;
        });
    };
    const std::string& word = normalized[static_cast<std::size_t>(wordIndex)];
    const std::string* next = wordIndex + 1 < wordTotal ? &normalized[static_cast<std::size_t>(wordIndex + 1)] : nullptr;
    const std::string* afterNext = wordIndex + 2 < wordTotal ? &normalized[static_cast<std::size_t>(wordIndex + 2)] : nullptr;
    std::int64_t len = 1;
    if (next && !next->empty() && termLength >= 4 && !nearForm(*next)) {
        float glued = best;
        raiseToBestForm(word + *next, single, glued, alias);
        if (glued > best) {
            best = glued;
            len = 2;
        }
    }
    if (next && !next->empty() && afterNext && !afterNext->empty() && termLength >= 8 && !nearForm(*next) && !nearForm(*afterNext)) {
        float glued = best;
        raiseToBestForm(word + *next + *afterNext, single, glued, alias);
        if (glued > best) {
            best = glued;
            len = 3;
        }
    }
    return len;
}
}  // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    return evaluateTokenCandidates(transcript, tokenTimings, logProbs, frameDuration, cbw, marginSeconds,
                                   minSimilarity, nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    CandidateEvidenceCollector collector;
    evaluateTokenCandidates(transcript, tokenTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                            &collector);
    return {transcript, collector.baseWords, collector.candidates};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::evaluateTokenCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* collector) const {
    const auto words = buildWordTimings(tokenTimings);
    if (collector) {
        collector->baseText = transcript;
        collector->baseWords.clear();
        for (const auto& w : words) collector->baseWords.push_back(w.word);
        collector->alignedWordRanges = alignBaseWordsToUTF8Ranges(transcript, collector->baseWords);
    }
    if (useBKTree)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                    minSimilarity, collector);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, collector);
}

void VocabularyRescorer::evaluateAndQueue(const CTCMatchCandidate& candidate, ConstrainedPass& pass) const {
    const auto result = evaluateCTCMatch(candidate, pass.logProbs, pass.frameDuration, pass.cbw, pass.marginSeconds);
    const auto id = recordCandidateEvidence(candidate, result, pass.candidateEvidence);
    if (result.shouldReplace) pass.pending.push_back({id, candidate, result, candidate.similarity});
}

VocabularyRescorer::ConstrainedPass VocabularyRescorer::startConstrainedPass(
    const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs, double frameDuration, float cbw,
    double marginSeconds, float minSimilarity, CandidateEvidenceCollector* collector) const {
    ConstrainedPass pass{wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, collector,
                         buildVocabularyNormalizedSet(), {}, {}};
    for (const auto& w : wordTimings) pass.normalizedWords.push_back(normalizeForSimilarity(w.word));
    return pass;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finishConstrainedPass(const std::string& transcript,
                                                                            const ConstrainedPass& pass) const {
    std::vector<ModifiedWord> modified;
    for (const auto& w : pass.words) modified.push_back({w.word, w.startTime, w.endTime});
    std::set<std::int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(transcript, pass.pending, modified, replacedIndices, replacements,
                                pass.candidateEvidence);
}

VocabularyRescorer::CTCMatchCandidate VocabularyRescorer::spanCandidate(CandidateOrigin origin,
                                                                        const CustomVocabularyTerm& t,
                                                                        const std::optional<std::string>& alias,
                                                                        float similarity,
                                                                        const std::vector<WordTiming>& words,
                                                                        std::int64_t from, std::int64_t count) {
    CTCMatchCandidate c;
    c.origin = origin;
    c.originalPhrase = joinWords(words, from, count);
    c.vocabTerm = t.text;
    c.matchedAlias = alias;
    c.vocabTokens = *rescoring::termTokens(t);
    c.similarity = similarity;
    c.spanLength = count;
    c.spanIndices = indicesFrom(from, count);
    c.tokenRange = tokenRange(c.spanIndices, words);
    c.spanStartTime = words[static_cast<std::size_t>(from)].startTime;
    c.spanEndTime = words[static_cast<std::size_t>(from + count - 1)].endTime;
    return c;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* collector) const {
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false, {}};
    if (debugMode) {
        logger_.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logger_.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
        logger_.debug("Frame duration: " + fixed(frameDuration, 4) + "s");
        logger_.debug("CBW: " + std::to_string(cbw) + ", Margin: " + std::to_string(marginSeconds) +
                      "s, MinSimilarity: " + std::to_string(minSimilarity));
    }
    auto pass = startConstrainedPass(wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, collector);
    for (const auto& t : vocabulary_.terms) queueTermCentricCandidates(pass, t);
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         pass.vocabularyNormalizedSet, pass.pending, collector);
    return finishConstrainedPass(transcript, pass);
}

struct VocabularyRescorer::TermForms {
    TermForms(const CustomVocabularyTerm& t, float floor, const std::vector<NormalizedForm>& forms)
        : term(t), theta(floor), normalizedTerm(normalizeForSimilarity(t.text)) {
        for (const auto& f : forms) {
            own.insert(f.text);
            (f.wordCount > 1 ? multi : single).push_back(&f);
        }
    }
    // A phrase spelled like another term is that term's, not a mishearing of this one.
    bool isOtherTerm(const ConstrainedPass& pass, const std::string& phrase) const {
        return pass.vocabularyNormalizedSet.count(phrase) && !own.count(phrase);
    }

    const CustomVocabularyTerm& term;
    const float theta;
    const std::string normalizedTerm;
    std::set<std::string> own;
    std::vector<const NormalizedForm*> multi, single;
};

void VocabularyRescorer::queueTermCentricCandidates(ConstrainedPass& pass, const CustomVocabularyTerm& t) const {
    const float theta = t.minSimilarity.value_or(pass.minSimilarity);
    if (rescoring::characterCount(t.text) < vocabulary_.minTermLength) {
        if (debugMode)
            logger_.debug("  Skipping '" + t.text + "': too short (" + std::to_string(rescoring::characterCount(t.text)) +
                          " < " + std::to_string(vocabulary_.minTermLength) + " chars)");
        return;
    }
    if (!rescoring::termTokens(t)) return;
    const auto normalizedForms = buildNormalizedForms(t);
    if (normalizedForms.empty()) return;
    const TermForms forms(t, theta, normalizedForms);
    if (!forms.multi.empty()) queueMultiWordCandidates(pass, forms);
    if (!forms.single.empty()) queueSingleWordCandidates(pass, forms);
}

void VocabularyRescorer::queueMultiWordCandidates(ConstrainedPass& pass, const TermForms& forms) const {
    const auto& term = forms.term;
    const auto wordTotal = static_cast<std::int64_t>(pass.words.size());
    std::int64_t minWords = forms.multi[0]->wordCount, maxWords = forms.multi[0]->wordCount;
    for (const auto* form : forms.multi) {
        minWords = std::min(minWords, form->wordCount);
        maxWords = std::max(maxWords, form->wordCount);
    }
    const std::int64_t lo = std::max<std::int64_t>(2, minWords), hi = std::min<std::int64_t>(4, maxWords + 1);
    for (std::int64_t len = lo; len <= hi && len <= wordTotal; ++len) {
        for (std::int64_t start = 0; start + len <= wordTotal; ++start) {
            const std::string phrase = joinWords(pass.words, start, len);
            const std::string normalizedPhrase = normalizeForSimilarity(phrase);
            if (normalizedPhrase.empty()) continue;
            float best = 0;
            std::optional<std::string> alias;
            raiseToBestForm(normalizedPhrase, forms.multi, best, alias);
            if (normalizedPhrase == forms.normalizedTerm) continue;
            if (forms.isOtherTerm(pass, normalizedPhrase)) {
                if (debugMode)
                    logger_.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + normalizedPhrase + "' matches another vocab term");
                continue;
            }
            if (best < std::max(forms.theta, 0.55f)) continue;
            evaluateAndQueue(spanCandidate(CandidateOrigin::termCentricMultiWord, term, alias, best, pass.words, start, len),
                             pass);
        }
    }
}

void VocabularyRescorer::queueSingleWordCandidates(ConstrainedPass& pass, const TermForms& forms) const {
    const auto& term = forms.term;
    const auto& normalized = pass.normalizedWords;
    const auto wordTotal = static_cast<std::int64_t>(normalized.size());
    const auto termLength = rescoring::characterCount(term.text);
    for (std::int64_t i = 0; i < wordTotal; ++i) {
        const std::string& word = normalized[static_cast<std::size_t>(i)];
        if (word.empty() || word == forms.normalizedTerm) continue;
        if (forms.isOtherTerm(pass, word)) {
            if (debugMode) logger_.debug("  Skipping '" + term.text + "': word '" + word + "' matches another vocab term");
            continue;
        }
        float best = 0;
        std::optional<std::string> alias;
        raiseToBestForm(word, forms.single, best, alias);
        const std::int64_t len = gluedSpanLength(normalized, i, termLength, forms.single, best, alias);
        float threshold;
        std::vector<std::string> spanWords;
        if (len == 1) {
            threshold = checkLengthRatioRules(word, term.text, best, forms.theta);
        } else {
            threshold = std::max(forms.theta, 0.55f);
            for (std::int64_t k = i; k < i + len; ++k) spanWords.push_back(normalized[static_cast<std::size_t>(k)]);
        }
        const auto [skip, adjusted] = checkStopwordRules(word, len, spanWords, term.text, threshold);
        if (skip || best < adjusted) continue;
        evaluateAndQueue(spanCandidate(CandidateOrigin::termCentricSingleWord, term, alias, best, pass.words, i, len),
                         pass);
    }
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds,
                                                          const std::set<std::string>& vocabularySet,
                                                          std::vector<PendingReplacement>& pending,
                                                          CandidateEvidenceCollector* collector) const {
    if (!spotter_) return;
    auto detections = spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, -10.0f).detections;
    if (detections.empty()) return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& lhs, const auto& rhs) { return lhs.score > rhs.score; });
    std::set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (rescoring::characterCount(term.text) < vocabulary_.minTermLength) continue;
        const auto indices = wordIndices(wordTimings, detection.startTime, detection.endTime, 0.5);
        if (indices.empty() || indices.size() > 4) continue;
        const std::string key = term.textLowercased + ":" + std::to_string(indices.front()) + ":" +
                                std::to_string(indices.size());
        if (!seen.insert(key).second) continue;
        const auto count = static_cast<std::int64_t>(indices.size());
        const std::string phrase = joinWords(wordTimings, indices.front(), count);
        const std::string normalizedPhrase = normalizeForSimilarity(phrase);
        const auto forms = buildNormalizedForms(term);
        std::set<std::string> ownForms;
        for (const auto& form : forms) ownForms.insert(form.text);
        if (vocabularySet.count(normalizedPhrase) && !ownForms.count(normalizedPhrase)) continue;
        if (normalizedPhrase == normalizeForSimilarity(term.text) || ownForms.count(normalizedPhrase)) continue;
        if (!rescoring::termTokens(term)) continue;
        std::vector<std::string> spanWords;
        for (auto i : indices) spanWords.push_back(normalizeForSimilarity(wordTimings[static_cast<std::size_t>(i)].word));
        if (std::all_of(spanWords.begin(), spanWords.end(), [](const std::string& word) { return stopwords().count(word) > 0; }))
            continue;
        float best = 0;
        std::optional<std::string> alias;
        for (const auto& form : forms) {
            const float sim = stringSimilarity(normalizedPhrase, form.text);
            if (sim > best) {
                best = sim;
                alias = form.matchedAlias;
            }
        }
        float floor = count == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        if (term.minSimilarity) floor = std::max(floor, *term.minSimilarity);
        floor = std::max(floor, 0.0f);
        if (best < floor) {
            if (debugMode)
                logger_.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase + "': similarity " +
                              fixed(best, 2) + " < floor " + fixed(floor, 2) + " (span=" + std::to_string(count) + ")");
            continue;
        }
        CTCMatchCandidate candidate;
        candidate.origin = CandidateOrigin::spotterRescue;
        candidate.originalPhrase = phrase;
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = alias;
        candidate.vocabTokens = *rescoring::termTokens(term);
        candidate.similarity = best;
        candidate.spanLength = count;
        candidate.spanIndices = indices;
        candidate.tokenRange = tokenRange(indices, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(indices.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(indices.back())].endTime;
        const auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        const auto id = recordCandidateEvidence(candidate, result, collector);
        if (result.shouldReplace) {
            if (debugMode)
                logger_.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text + "' spotter=" +
                              fixed(detection.score, 2) + ", sim=" + fixed(best, 2));
            pending.push_back({id, candidate, result, best});
        }
    }
}

}  // namespace vocalith
