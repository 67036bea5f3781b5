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
    for (const auto& replacement : pending) order.push_back(&replacement);
    std::stable_sort(order.begin(), order.end(), [&](const PendingReplacement* lhs, const PendingReplacement* rhs) {
        const float ba = bucket(lhs->similarity), bb = bucket(rhs->similarity);
        if (ba != bb) return ba > bb;
        if (lhs->candidate.spanLength != rhs->candidate.spanLength) return lhs->candidate.spanLength < rhs->candidate.spanLength;
        return lhs->similarity > rhs->similarity;
    });
    std::set<std::int64_t> occupied = occupiedIndices;
    ReplacementArbitration out;
    for (const auto* replacement : order) {
        const auto& span = replacement->candidate.spanIndices;
        if (std::any_of(span.begin(), span.end(), [&](std::int64_t i) { return occupied.count(i) > 0; })) continue;
        occupied.insert(span.begin(), span.end());
        out.accepted.push_back(*replacement);
    }
    return out;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& applied) {
    for (auto& evidence : candidates)
        if (evidence.comparisonPassed)
            evidence.legacyOutcome = applied.count(evidence.candidateID) ? LegacyApplicationOutcome::applied
                                                           : LegacyApplicationOutcome::supersededByOverlap;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::string& transcript, const std::vector<PendingReplacement>& pending,
    std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
    std::vector<RescoringResult>& replacements, CandidateEvidenceCollector* collector) const {
    const auto arbitration = arbitratePendingReplacements(pending, replacedIndices);
    // Locate every original word in the transcript once; a replacement edits only its words' bytes.
    std::vector<std::string> baseWords;
    for (const auto& word : modifiedWords) baseWords.push_back(word.word);
    const auto aligned = alignBaseWordsToUTF8Ranges(transcript, baseWords);
    struct Edit {
        IndexRange bytes;
        std::string text;
    };
    std::vector<Edit> edits;
    std::set<std::int64_t> applied;
    for (const auto& replacement : arbitration.accepted) {
        const auto& span = replacement.candidate.spanIndices;
        if (span.empty()) continue;
        const auto bytes = candidateBaseTextUTF8Range({span.front(), span.back() + 1}, aligned, transcript,
                                                      replacement.candidate.originalPhrase);
        // Words that cannot be placed exactly in the transcript are left alone rather than guessed at.
        if (!bytes) {
            if (debugMode)
                logger_.debug("  Skipping '" + replacement.candidate.vocabTerm + "': '" + replacement.candidate.originalPhrase +
                              "' cannot be located in the transcript");
            continue;
        }
        edits.push_back({*bytes, replacement.result.replacement});
        modifiedWords[static_cast<std::size_t>(span.front())].word = replacement.result.replacement;
        for (std::size_t k = 1; k < span.size(); ++k) modifiedWords[static_cast<std::size_t>(span[k])].word.clear();
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back({replacement.candidate.originalPhrase, replacement.result.originalScore, replacement.result.replacement,
                                replacement.result.boostedVocabScore, true, replacement.result.reason});
        if (replacement.candidateID) applied.insert(*replacement.candidateID);
    }
    if (collector) reconcileLegacyOutcomes(collector->candidates, applied);
    std::sort(edits.begin(), edits.end(), [](const Edit& lhs, const Edit& rhs) { return lhs.bytes.lower > rhs.bytes.lower; });
    std::string text = transcript;
    for (const auto& edit : edits)
        text.replace(static_cast<std::size_t>(edit.bytes.lower), static_cast<std::size_t>(edit.bytes.count()), edit.text);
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
