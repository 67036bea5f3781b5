#include "diarization/offline/SegmentationChunkStream.hpp"

#include "asr/TaskCancellation.hpp"

namespace vocalith {

bool SegmentationChunkStream::push(SegmentationChunk chunk) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || abandoned_) return false;
        queue_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
}

void SegmentationChunkStream::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        error_ = std::move(error);
        queue_.clear();
    }
    ready_.notify_all();
}

void SegmentationChunkStream::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    queue_.clear();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next() {
    std::stop_token token = currentStopToken();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, token, [&] { return !queue_.empty() || closed_; });
    if (error_) std::rethrow_exception(error_);
    if (!queue_.empty()) {
        SegmentationChunk chunk = std::move(queue_.front());
        queue_.pop_front();
        return chunk;
    }
    if (closed_) return std::nullopt;
    throw CancellationError();
}

void SegmentationChunkStream::fill(SegmentationChunkStream& stream, const SegmentationOutput& segmentation,
                                   double windowSeconds) {
    for (std::int64_t a = 0; a < segmentation.numChunks; ++a) {
        if (a >= static_cast<std::int64_t>(segmentation.speakerWeights.size()) || segmentation.speakerWeights[a].empty())
            continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = a;
        chunk.chunkOffsetSeconds = a < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
                                       ? segmentation.chunkOffsets[a]
                                       : static_cast<double>(a) * windowSeconds;
        chunk.frameDuration = segmentation.frameDuration;
        if (a < static_cast<std::int64_t>(segmentation.logProbs.size())) chunk.logProbs = segmentation.logProbs[a];
        chunk.speakerWeights = segmentation.speakerWeights[a];
        stream.push(std::move(chunk));
    }
    stream.finish();
}

}  // namespace vocalith
