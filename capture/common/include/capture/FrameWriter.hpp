#pragma once
// The serial frame writer of the timed capture programs: every frame, from whatever thread, is written
// whole and in submission order; the caller waits until its frame is out or its failure was handled.
// Never write a frame from inside the failure handler (it runs while the writer is held).
#include "capture/AudioFrame.hpp"
#include "capture/CaptureEvent.hpp"

#include <functional>
#include <mutex>
#include <span>
#include <string>

namespace capture {

class FrameWriter {
public:
    struct Options {
        std::string label = "stdout-writer";
        int fd = 1;
        // After the first failed write, later frames are dropped before they are built.
        bool dropAfterFailure = false;
        // Runs once per failed write (once in all with dropAfterFailure), inside the writer.
        std::function<void()> onWriteFailure;
    };

    explicit FrameWriter(Options options);
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    void writeFrame(std::uint8_t type, std::span<const std::uint8_t> payload);
    // Frames the event as MSG_TYPE_JSON.
    void sendJSON(const CaptureEvent& event);

    const std::string& label() const { return options_.label; }
    bool stdoutClosed() const;

private:
    Options options_;
    mutable std::mutex mutex_;
    bool stdoutClosed_ = false;
};

}  // namespace capture
