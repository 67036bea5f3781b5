// One window of a stream after earlier windows: re-decoding the previous window's unfinished last
// word, reconciling the seam word by word and removing tokens repeated across the overlap.
#include <algorithm>

#include "asr/ASRConstants.hpp"
#include "asr/AsrManager.hpp"

namespace vocalith {

namespace {

std::vector<std::string> piecesOf(const Vocabulary& vocabulary, const std::vector<int>& ids) {
    std::vector<std::string> pieces;
    pieces.reserve(ids.size());
    for (int id : ids) {
        const auto it = vocabulary.find(id);
        pieces.push_back(it == vocabulary.end() ? std::string() : it->second);
    }
    return pieces;
}

std::vector<int> globalFrames(const std::vector<int>& relative, int globalFrameOffset) {
    std::vector<int> out = relative;
    for (int& f : out) f += globalFrameOffset;
    return out;
}

template <typename T>
void dropFront(std::vector<T>& list, std::size_t count) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
}

// The previous window's last word, which the current window decodes again.
struct TrailingWord {
    std::vector<std::string> previousPieces;
    std::optional<std::size_t> start;
    std::optional<int> frame;
};

TrailingWord trailingWordOf(const Vocabulary& vocabulary, bool redecode, const std::vector<int>& previousTokens,
                            const std::optional<std::vector<int>>& previousTokenTimestamps) {
    TrailingWord word;
    if (redecode && previousTokenTimestamps && previousTokenTimestamps->size() == previousTokens.size()) {
        word.previousPieces = piecesOf(vocabulary, previousTokens);
        word.start = AsrManager::trailingWordStartIndex(word.previousPieces);
        if (word.start) word.frame = (*previousTokenTimestamps)[*word.start];
    }
    return word;
}

// The window's decoded lists, window-relative frames.
struct WindowLists {
    std::vector<int> tokens;
    std::vector<int> frames;
    std::vector<float> confidences;

    void dropLeading(std::size_t count, bool confidencesToo) {
        dropFront(tokens, count);
        dropFront(frames, count);
        if (confidencesToo) dropFront(confidences, count);
    }
};

}  // namespace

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
    const TrailingWord trailing = trailingWordOf(vocabulary_, redecode, previousTokens, previousTokenTimestamps);
    const RedecodePlan plan =
        redecodePlan(redecode, previousTokens, previousTokenTimestamps, globalFrameOffset, trailing.frame);
    const bool restart = plan.initialTimeIndexOverride == 0;
    if (restart) decoderState = TdtDecoderState::make(decoderLayerCount());

    InferenceResult inference = executeMLInferenceWithTimings(
        buffer, static_cast<int>(aligned.frameAlignedLength), std::nullopt, decoderState, 0, isLastChunk, 0, language,
        plan.emitTokensAfterFrame, plan.initialTimeIndexOverride);
    TdtHypothesis& h = inference.hypothesis;
    WindowLists current{std::move(h.tokenIds), std::move(h.timestamps), std::move(h.tokenConfidences)};

    std::vector<int> overlapTokens = previousTokens;
    std::optional<std::vector<int>> overlapFrames = previousTokenTimestamps;
    int droppedPrevious = 0;
    if (restart && trailing.start && previousTokenTimestamps) {
        const SeamDrops drops = reconcileFinalWindowSeam(
            previousTokens, *previousTokenTimestamps, static_cast<int>(*trailing.start), current.tokens,
            globalFrames(current.frames, globalFrameOffset), piecesOf(vocabulary_, current.tokens),
            trailing.previousPieces, piecesOf(vocabulary_, h.withheldTokens),
            globalFrames(h.withheldTimestamps, globalFrameOffset), 5, seamFrameTolerance);
        if (drops.droppedCurrent >= 1) {
            current.dropLeading(static_cast<std::size_t>(drops.droppedCurrent), !current.confidences.empty());
        }
        // The trailing word is settled by the seam: only the words before it can repeat.
        const auto keep = static_cast<std::ptrdiff_t>(*trailing.start);
        overlapTokens.assign(previousTokens.begin(), previousTokens.begin() + keep);
        overlapFrames = std::vector<int>(previousTokenTimestamps->begin(), previousTokenTimestamps->begin() + keep);
        if (drops.droppedPrevious > 0 || drops.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(drops.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(drops.droppedCurrent) +
                          " leading current token(s)");
        }
        droppedPrevious = drops.droppedPrevious;
    }

    if (!overlapTokens.empty() && !current.tokens.empty()) {
        const std::optional<std::vector<int>> currentFrames =
            overlapFrames ? std::optional<std::vector<int>>(globalFrames(current.frames, globalFrameOffset))
                          : std::nullopt;
        DeduplicationResult deduplicated =
            removeDuplicateTokenSequence(overlapTokens, current.tokens, 12, overlapFrames, currentFrames,
                                         restart ? 10 : 25, punctuationTokenIds_);
        current.tokens = std::move(deduplicated.deduped);
        if (deduplicated.removedCount > 0) {
            const auto removed = static_cast<std::size_t>(deduplicated.removedCount);
            dropFront(current.frames, removed);
            dropFront(current.confidences, removed);
        }
    }
    return {std::move(current.tokens), std::move(current.frames), std::move(current.confidences),
            inference.encoderSequenceLength, droppedPrevious};
}

}  // namespace vocalith
