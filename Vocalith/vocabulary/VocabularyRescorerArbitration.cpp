// Which winning candidates are applied, and how they change the transcript.
#include <algorithm>
#include <cmath>

#include "vocabulary/VocabularyRescorer.hpp"

namespace vocalith {

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                        const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* collector) {
    if (!collector) return std::nullopt;
    const auto id = static_cast<std::int64_t>(collector->candidates.size());
    IndexRange wordRange{0, 0};
    const auto& span = candidate.spanIndices;
    if (!span.empty()) {
        bool run = true;
        for (std::size_t i = 1; i < span.size(); ++i) run = run && span[i] == span[i - 1] + 1;
        if (run) wordRange = {span.front(), span.back() + 1};
    }
    const auto baseRange = candidateBaseTextUTF8Range(wordRange, collector->alignedWordRanges, collector->baseText,
                                                      candidate.originalPhrase);
    collector->candidates.push_back(makeCandidateEvidence(id, candidate, result, wordRange, baseRange));
    return id;
}

VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<std::int64_t>& occupiedIndices) {
    auto bucket = [](float similarity) { return std::round(similarity / 0.05f); };
    std::vector<const PendingReplacement*> order;
    for (const auto& p : pending) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [&](const PendingReplacement* a, const PendingReplacement* b) {
        const float ba = bucket(a->similarity), bb = bucket(b->similarity);
        if (ba != bb) return ba > bb;
        if (a->candidate.spanLength != b->candidate.spanLength) return a->candidate.spanLength < b->candidate.spanLength;
        return a->similarity > b->similarity;
    });
    std::set<std::int64_t> occupied = occupiedIndices;
    ReplacementArbitration out;
    for (const auto* p : order) {
        const auto& span = p->candidate.spanIndices;
        if (std::any_of(span.begin(), span.end(), [&](std::int64_t i) { return occupied.count(i) > 0; })) continue;
        occupied.insert(span.begin(), span.end());
        out.accepted.push_back(*p);
    }
    return out;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& applied) {
    for (auto& e : candidates)
        if (e.comparisonPassed)
            e.legacyOutcome = applied.count(e.candidateID) ? LegacyApplicationOutcome::applied
                                                           : LegacyApplicationOutcome::supersededByOverlap;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::string& transcript, const std::vector<PendingReplacement>& pending,
    std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
    std::vector<RescoringResult>& replacements, CandidateEvidenceCollector* collector) const {
    const auto arbitration = arbitratePendingReplacements(pending, replacedIndices);
    // Locate every original word in the transcript once; a replacement edits only its words' bytes.
    std::vector<std::string> baseWords;
    for (const auto& w : modifiedWords) baseWords.push_back(w.word);
    const auto aligned = alignBaseWordsToUTF8Ranges(transcript, baseWords);
    struct Edit {
        IndexRange bytes;
        std::string text;
    };
    std::vector<Edit> edits;
    std::set<std::int64_t> applied;
    for (const auto& p : arbitration.accepted) {
        const auto& span = p.candidate.spanIndices;
        if (span.empty()) continue;
        const auto bytes = candidateBaseTextUTF8Range({span.front(), span.back() + 1}, aligned, transcript,
                                                      p.candidate.originalPhrase);
        // Words that cannot be placed exactly in the transcript are left alone rather than guessed at.
        if (!bytes) {
            if (debugMode)
                logger_.debug("  Skipping '" + p.candidate.vocabTerm + "': '" + p.candidate.originalPhrase +
                              "' cannot be located in the transcript");
            continue;
        }
        edits.push_back({*bytes, p.result.replacement});
        modifiedWords[static_cast<std::size_t>(span.front())].word = p.result.replacement;
        for (std::size_t k = 1; k < span.size(); ++k) modifiedWords[static_cast<std::size_t>(span[k])].word.clear();
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back({p.candidate.originalPhrase, p.result.originalScore, p.result.replacement,
                                p.result.boostedVocabScore, true, p.result.reason});
        if (p.candidateID) applied.insert(*p.candidateID);
    }
    if (collector) reconcileLegacyOutcomes(collector->candidates, applied);
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.bytes.lower > b.bytes.lower; });
    std::string text = transcript;
    for (const auto& e : edits)
        text.replace(static_cast<std::size_t>(e.bytes.lower), static_cast<std::size_t>(e.bytes.count()), e.text);
    if (debugMode) {
        logger_.debug("Final: " + text);
        logger_.debug("Replacements: " + std::to_string(replacements.size()));
        logger_.debug(std::string(43, '='));
    }
    RescoreOutput out;
    out.text = std::move(text);
    out.replacements = replacements;
    out.wasModified = !replacements.empty();
    return out;
}

}  // namespace vocalith
