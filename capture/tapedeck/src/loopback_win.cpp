#include "command_processor.hpp"

namespace tapedeck {

// System-audio loopback belongs to another platform's build; here it only says so.
void run_loopback(std::shared_ptr<StdoutWriter> out, std::shared_ptr<std::atomic<bool>>, Log log) {
    const std::string message = "System-audio loopback capture is only implemented on Windows";
    log("[loopback] ERROR: " + message);
    emit_json(*out, capture::CaptureEvent().add("message", message).add("type", "loopback-error"));
}

}  // namespace tapedeck
