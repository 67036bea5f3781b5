#pragma once
// The window stream between the segmentation worker and the embedding worker: an unbounded FIFO
// with one producer and one consumer. The producer finishes it normally or with an error; the
// first close wins. A consumer that gives up abandons it, and later pushes report that.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "diarization/offline/SegmentationOutput.hpp"

namespace vocalith {

class SegmentationChunkStream {
public:
    // Unbounded by default. With a capacity, a push waits while that many chunks are queued, so a
    // producer that runs ahead of its consumer holds a few windows, not a long file's worth; it
    // must then run on another thread than the consumer.
    explicit SegmentationChunkStream(std::size_t capacity = 0) : capacity_(capacity) {}

    // False when the stream was closed or abandoned ("terminated"); the chunk is dropped then.
    // Waiting for room ends with CancellationError when the calling task's stop token fires.
    bool push(SegmentationChunk chunk);
    void finish();
    void finish(std::exception_ptr error);
    void abandon();

    // The next chunk, waiting for one; none once the stream finished normally and is drained.
    // Rethrows the error it was finished with, and CancellationError when the calling task's
    // stop token fires while it waits.
    std::optional<SegmentationChunk> next();

    // A finished stream over every window of a whole segmentation that has frames.
    static void fill(SegmentationChunkStream& stream, const SegmentationOutput& segmentation, double windowSeconds);

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable_any room_;
    std::size_t capacity_;
    std::deque<SegmentationChunk> queue_;
    bool closed_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
};

}  // namespace vocalith
