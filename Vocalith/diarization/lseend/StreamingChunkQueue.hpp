#pragma once
// Cuts a stream of floats into overlapping chunks: each emitted chunk carries its left and right
// context, and the queue advances by the chunk length alone. Consumed floats are dropped only when
// the buffer would otherwise have to grow.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vocalith {

class StreamingChunkQueue {
public:
    // Lengths in frames, `stride` floats per frame. The right context may be negative.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> floats);
    void appendZeros(std::int64_t count);

    // Views into the buffer, valid until the queue is next changed.
    std::optional<std::span<const float>> popNextChunk();
    // Every complete chunk at once, overlapping contexts included only once.
    std::optional<std::span<const float>> popAllChunks();

    std::int64_t readyChunks() const;
    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }
    bool isEmpty() const { return buffer_.empty(); }
    void reset();

    std::int64_t stride() const { return stride_; }
    std::int64_t contextFloats() const { return contextFloats_; }
    std::int64_t chunkFloats() const { return chunkFloats_; }
    std::int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    std::int64_t leftContextFloats() const { return leftContextFloats_; }
    std::int64_t head() const { return head_; }
    const std::vector<float>& buffer() const { return buffer_; }

private:
    void makeRoom(std::size_t extra);
    std::span<const float> take(std::int64_t length, std::int64_t advance);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace vocalith
