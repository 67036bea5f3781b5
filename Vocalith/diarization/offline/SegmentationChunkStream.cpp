#include "diarization/offline/SegmentationChunkStream.hpp"

#include <stdexcept>
#include <string>

#include "asr/TaskCancellation.hpp"

namespace vocalith {

bool SegmentationChunkStream::push(SegmentationChunk chunk) {
    {
        std::unique_lock lock(mutex_);
        if (capacity_ > 0) {
            std::stop_token token = currentStopToken();
            room_.wait(lock, token, [&] { return queue_.size() < capacity_ || closed_ || abandoned_; });
            if (token.stop_requested() && queue_.size() >= capacity_ && !closed_ && !abandoned_) throw CancellationError();
        }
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
    room_.notify_all();
}

void SegmentationChunkStream::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        queue_.clear();
    }
    room_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next() {
    std::stop_token token = currentStopToken();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, token, [&] { return !queue_.empty() || closed_; });
    if (error_) std::rethrow_exception(error_);
    if (!queue_.empty()) {
        SegmentationChunk chunk = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        room_.notify_one();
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

FrameRows::FrameRows(const std::vector<std::vector<float>>& rows)
    : frames_(rows.size()), width_(rows.empty() ? 0 : rows.front().size()) {
    values_.reserve(frames_ * width_);
    for (const auto& row : rows) {
        if (row.size() != width_) throw std::invalid_argument("frame rows of unequal length");
        values_.insert(values_.end(), row.begin(), row.end());
    }
}

std::span<const float> FrameRows::at(std::size_t frame) const {
    if (frame >= frames_) throw std::out_of_range("frame " + std::to_string(frame) + " of " + std::to_string(frames_));
    return (*this)[frame];
}

}  // namespace vocalith
