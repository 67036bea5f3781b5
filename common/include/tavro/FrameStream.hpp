#pragma once
// Frames of a descriptor read on a thread of their own, so that blocking reads never hold up the
// consumer. The frames read ahead are bounded (kMaxHeldBytes, and always at least one frame): a
// consumer that falls behind, for instance one waiting for a host that stopped reading its
// replies, stops the reads, and the host's writes wait in the pipe instead of in our memory.
// The stream ends at the first read error of any kind; a malformed input (unknown type, oversized
// frame, failed read) is kept as the reason so that the program can say why it stops.
#include <cstddef>
#include <memory>
#include <optional>

#include "tavro/Frame.hpp"

namespace tavro {

class FrameStream {
public:
    static constexpr std::size_t kMaxHeldBytes = 16u << 20;

    explicit FrameStream(int fd);
    // The reader may still be blocked in a read: it is left to finish on its own.
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // The next frame in arrival order; none once the stream has ended and every frame was taken.
    std::optional<Frame> next();
    // After next() gave none: why the input stopped; none for an end of input (also one inside a
    // frame, which is indistinguishable from a clean end).
    std::optional<FrameReadError> failure() const;
    // Command frames read and not yet taken.
    std::size_t waitingCommands() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavro
