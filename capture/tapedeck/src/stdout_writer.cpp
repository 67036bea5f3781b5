#include "stdout_writer.hpp"

#include "capture/AudioFrame.hpp"

#include <cerrno>
#include <cstring>

namespace tapedeck {

std::optional<std::string> FdSink::write(std::span<const std::uint8_t> bytes) {
    if (capture::writeAllToFd(fd_, bytes)) return std::nullopt;
    const int err = errno;
    return std::string(err ? std::strerror(err) : "write returned 0");
}

std::optional<std::string> StdoutWriter::writeFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    try {
        frame = capture::encodeFrame(type, payload);
    } catch (const std::length_error& e) {
        return std::string(e.what());
    }
    std::lock_guard lock(mutex_);
    if (auto err = sink_->write(frame)) return err;
    return sink_->flush();
}

void emit_json(StdoutWriter& out, const capture::CaptureEvent& event) {
    const std::string json = event.toJson();
    (void)out.writeFrame(capture::MSG_TYPE_JSON,
                         std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

}  // namespace tapedeck
