#pragma once
// Frames of a descriptor read on a thread of their own into an unbounded queue, so that blocking
// reads never hold up the consumer and the consumer never holds up the reads. The stream ends at
// the first read error of any kind; a malformed input (unknown type, oversized frame, failed read)
// is kept as the reason so that the program can say why it stops.
#include <functional>
#include <memory>
#include <optional>

#include "tavro/Frame.hpp"

namespace tavro {

class FrameStream {
public:
    // `onEnd` runs once on the reader's thread when the input has ended, while frames read before
    // the end may still wait to be taken.
    explicit FrameStream(int fd, std::function<void()> onEnd = {});
    // The reader may still be blocked in a read: it is left to finish on its own.
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // The next frame in arrival order; none once the stream has ended and every frame was taken.
    std::optional<Frame> next();
    // After next() gave none: why the input stopped; none for an end of input (also one inside a
    // frame, which is indistinguishable from a clean end).
    std::optional<FrameReadError> failure() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavro
