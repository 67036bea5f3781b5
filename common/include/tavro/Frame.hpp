#pragma once
// The command frame stream a host writes to a speech engine's stdin: a type byte, a little-endian
// u32 body length and the body. Commands (JSON) and live audio share the one byte stream.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {

// Bodies above this are refused before anything is allocated for them.
inline constexpr std::uint32_t kMaxFrameLength = 67108864;
inline constexpr std::size_t kFrameHeaderSize = 5;

enum class FrameType : std::uint8_t { command = 1, audio = 2 };

std::optional<FrameType> frameTypeFromRawValue(std::uint8_t raw);

struct Frame {
    FrameType type = FrameType::command;
    std::vector<std::uint8_t> body;
};

class FrameReadError : public std::runtime_error {
public:
    enum class Kind { malformed, eof };

    static FrameReadError malformed(const std::string& message) { return {Kind::malformed, message}; }
    static FrameReadError eof() { return {Kind::eof, "end of input"}; }

    Kind kind() const { return kind_; }
    bool isEof() const { return kind_ == Kind::eof; }

private:
    FrameReadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

struct FrameHeader {
    std::uint8_t rawType = 0;
    std::uint32_t length = 0;
};

// Reads exactly `count` bytes from a blocking descriptor. Throws FrameReadError: eof when the
// input ends first (what was gathered is dropped), malformed "read failed: ..." when a read fails.
std::vector<std::uint8_t> readExact(int fd, std::size_t count);

// The 5 header bytes alone, for readers with rules of their own about types and lengths.
FrameHeader readFrameHeader(int fd);

// One whole frame. The type is checked before the length, so an unknown type consumes only the
// header ("Unknown frame type N"); a length above kMaxFrameLength reads "Frame too large: N".
// Keeps no state: every call starts at a frame boundary.
Frame readFrame(int fd);

// An audio body starts with the little-endian u32 stream id; shorter bodies carry none.
std::optional<std::uint32_t> audioStreamId(std::span<const std::uint8_t> body);
// The PCM16 bytes after the stream id (empty when there are none).
std::span<const std::uint8_t> audioPcm(std::span<const std::uint8_t> body);

// Signed 16-bit little-endian samples as floats (value / 32768); an odd last byte is ignored.
std::vector<float> pcm16ToFloat(std::span<const std::uint8_t> pcm);

}  // namespace tavro
