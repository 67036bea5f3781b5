#pragma once
// Standard output behind one mutex, shared by the command loop, every writer thread and the loopback
// thread: each frame is written whole while the mutex is held.
#include "capture/CaptureEvent.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tapedeck {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // nullopt when every byte went out, else the error text.
    virtual std::optional<std::string> write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::optional<std::string> flush() = 0;
};

// A file descriptor (standard output in the program).
class FdSink final : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    std::optional<std::string> write(std::span<const std::uint8_t> bytes) override;
    std::optional<std::string> flush() override { return std::nullopt; }  // writes are unbuffered

private:
    int fd_;
};

class StdoutWriter {
public:
    explicit StdoutWriter(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)) {}

    // One frame, written and flushed under the mutex. nullopt on success, else the error text.
    std::optional<std::string> writeFrame(std::uint8_t type, std::span<const std::uint8_t> payload);

private:
    std::mutex mutex_;
    std::unique_ptr<ByteSink> sink_;
};

// A capture event as a type-1 frame; a failed write is ignored.
void emit_json(StdoutWriter& out, const capture::CaptureEvent& event);

}  // namespace tapedeck
