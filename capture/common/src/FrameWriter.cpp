#include "capture/FrameWriter.hpp"

namespace capture {

FrameWriter::FrameWriter(Options options) : options_(std::move(options)) {}

void FrameWriter::writeFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::lock_guard lock(mutex_);
    if (stdoutClosed_ && options_.dropAfterFailure) return;
    const auto frame = encodeFrame(type, payload);
    if (writeAllToFd(options_.fd, frame)) return;
    stdoutClosed_ = true;
    if (options_.onWriteFailure) options_.onWriteFailure();
}

void FrameWriter::sendJSON(const CaptureEvent& event) {
    const std::string json = event.toJson();
    writeFrame(MSG_TYPE_JSON, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

bool FrameWriter::stdoutClosed() const {
    std::lock_guard lock(mutex_);
    return stdoutClosed_;
}

}  // namespace capture
