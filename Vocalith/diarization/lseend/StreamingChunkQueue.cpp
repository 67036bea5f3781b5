#include "diarization/lseend/StreamingChunkQueue.hpp"

#include <algorithm>

namespace vocalith {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride),
      contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(leftContextLength * stride) {
    buffer_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 2 * paddedChunkFloats_)));
    buffer_.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats_)), 0.0f);
}

void StreamingChunkQueue::makeRoom(std::size_t extra) {
    if (buffer_.capacity() >= buffer_.size() + extra) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> floats) {
    makeRoom(floats.size());
    buffer_.insert(buffer_.end(), floats.begin(), floats.end());
}

void StreamingChunkQueue::appendZeros(std::int64_t count) {
    if (count <= 0) return;
    makeRoom(static_cast<std::size_t>(count));
    buffer_.resize(buffer_.size() + static_cast<std::size_t>(count), 0.0f);
}

std::span<const float> StreamingChunkQueue::take(std::int64_t length, std::int64_t advance) {
    const std::span<const float> out(buffer_.data() + head_, static_cast<std::size_t>(length));
    // A negative context makes a chunk shorter than its advance; the head never passes the end.
    head_ = std::min<std::int64_t>(head_ + advance, static_cast<std::int64_t>(buffer_.size()));
    return out;
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (paddedChunkFloats_ <= 0 || !hasChunk()) return std::nullopt;
    return take(paddedChunkFloats_, chunkFloats_);
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (paddedChunkFloats_ <= 0 || !hasChunk()) return std::nullopt;
    const std::int64_t n = readyChunks();
    return take(n * chunkFloats_ + contextFloats_, n * chunkFloats_);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats_ <= 0) return 0;
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats_)), 0.0f);
}

}  // namespace vocalith
