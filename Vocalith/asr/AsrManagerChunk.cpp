// One window of a stream after earlier windows: re-decoding the previous window's unfinished last
// word, reconciling the seam word by word and removing tokens repeated across the overlap.
#include <algorithm>

#include "asr/ASRConstants.hpp"
#include "asr/AsrManager.hpp"

namespace vocalith {

AsrManager::ChunkTranscription AsrManager::transcribeChunk(const std::vector<float>& samples,
                                                           TdtDecoderState& decoderState,
                                                           const std::vector<int>& previousTokens,
                                                           const std::optional<std::vector<int>>& previousTokenTimestamps,
                                                           int globalFrameOffset, bool isLastChunk,
                                                           std::optional<Language> language) {
    std::lock_guard lock(mutex_);
    FrameAlignedAudio aligned = frameAlignedAudio(samples, previousTokens.empty());
    std::vector<float> buffer = std::move(aligned.samples);
    if (buffer.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        buffer.resize(ASRConstants::maxModelSamples, 0.0f);
    }
    const bool redecode = isLastChunk || !previousTokens.empty();
    const auto piecesOf = [&](const std::vector<int>& ids) {
        std::vector<std::string> pieces;
        pieces.reserve(ids.size());
        for (int id : ids) {
            const auto it = vocabulary_.find(id);
            pieces.push_back(it == vocabulary_.end() ? std::string() : it->second);
        }
        return pieces;
    };

    std::optional<std::size_t> trailingStart;
    std::optional<int> lastWordStartFrame;
    std::vector<std::string> previousPieces;
    if (redecode && previousTokenTimestamps && previousTokenTimestamps->size() == previousTokens.size()) {
        previousPieces = piecesOf(previousTokens);
        trailingStart = trailingWordStartIndex(previousPieces);
        if (trailingStart) lastWordStartFrame = (*previousTokenTimestamps)[*trailingStart];
    }
    const RedecodePlan plan =
        redecodePlan(redecode, previousTokens, previousTokenTimestamps, globalFrameOffset, lastWordStartFrame);
    const bool restart = plan.initialTimeIndexOverride == 0;
    if (restart) decoderState = TdtDecoderState::make(decoderLayerCount());

    InferenceResult inference = executeMLInferenceWithTimings(
        buffer, static_cast<int>(aligned.frameAlignedLength), std::nullopt, decoderState, 0, isLastChunk, 0, language,
        plan.emitTokensAfterFrame, plan.initialTimeIndexOverride);
    TdtHypothesis& h = inference.hypothesis;
    std::vector<int> tokens = std::move(h.tokenIds);
    std::vector<int> frames = std::move(h.timestamps);
    std::vector<float> confidences = std::move(h.tokenConfidences);
    const auto global = [&](const std::vector<int>& relative) {
        std::vector<int> out = relative;
        for (int& f : out) f += globalFrameOffset;
        return out;
    };
    const auto dropFront = [](auto& list, std::size_t count) {
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
    };

    std::vector<int> overlapTokens = previousTokens;
    std::optional<std::vector<int>> overlapFrames = previousTokenTimestamps;
    int droppedPrevious = 0;
    if (restart && trailingStart && previousTokenTimestamps) {
        const SeamDrops drops = reconcileFinalWindowSeam(
            previousTokens, *previousTokenTimestamps, static_cast<int>(*trailingStart), tokens, global(frames),
            piecesOf(tokens), previousPieces, piecesOf(h.withheldTokens), global(h.withheldTimestamps), 5, 10);
        if (drops.droppedCurrent >= 1) {
            const auto count = static_cast<std::size_t>(drops.droppedCurrent);
            dropFront(tokens, count);
            dropFront(frames, count);
            if (!confidences.empty()) dropFront(confidences, count);
        }
        overlapTokens.assign(previousTokens.begin(),
                             previousTokens.begin() + static_cast<std::ptrdiff_t>(*trailingStart));
        overlapFrames = std::vector<int>(previousTokenTimestamps->begin(),
                                         previousTokenTimestamps->begin() + static_cast<std::ptrdiff_t>(*trailingStart));
        if (drops.droppedPrevious > 0 || drops.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(drops.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(drops.droppedCurrent) +
                          " leading current token(s)");
        }
        droppedPrevious = drops.droppedPrevious;
    }

    if (!overlapTokens.empty() && !tokens.empty()) {
        const std::optional<std::vector<int>> currentFrames =
            overlapFrames ? std::optional<std::vector<int>>(global(frames)) : std::nullopt;
        DeduplicationResult deduplicated =
            removeDuplicateTokenSequence(overlapTokens, tokens, 12, overlapFrames, currentFrames, restart ? 10 : 25,
                                         punctuationTokenIds_);
        tokens = std::move(deduplicated.deduped);
        if (deduplicated.removedCount > 0) {
            dropFront(frames, static_cast<std::size_t>(deduplicated.removedCount));
            dropFront(confidences, static_cast<std::size_t>(deduplicated.removedCount));
        }
    }
    return {std::move(tokens), std::move(frames), std::move(confidences), inference.encoderSequenceLength,
            droppedPrevious};
}

}  // namespace vocalith
