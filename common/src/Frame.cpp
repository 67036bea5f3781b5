#include "tavro/Frame.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tavro {

std::optional<FrameType> frameTypeFromRawValue(std::uint8_t raw) {
    switch (raw) {
        case 1: return FrameType::command;
        case 2: return FrameType::audio;
        default: return std::nullopt;
    }
}

std::vector<std::uint8_t> readExact(int fd, std::size_t count) {
    std::vector<std::uint8_t> buffer;
    // Reserve the final size up front (bounded by the frame cap) so large bodies are read
    // straight into place with few reads.
    buffer.reserve(std::min<std::size_t>(count, kMaxFrameLength));
    // The room is made a chunk at a time, ahead of what has come: a peer that sends a frame in
    // small writes gets small reads, and each must not clear a whole chunk again.
    constexpr std::size_t kChunk = 1 << 20;
    std::size_t held = 0;
    while (held < count) {
        if (held == buffer.size()) buffer.resize(held + std::min(count - held, kChunk));
        ssize_t got;
        do {
            got = ::read(fd, buffer.data() + held, buffer.size() - held);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            throw FrameReadError::malformed(std::string("read failed: ") + std::strerror(error));
        }
        if (got == 0) throw FrameReadError::eof();
        held += static_cast<std::size_t>(got);
    }
    return buffer;
}

FrameHeader readFrameHeader(int fd) {
    const auto bytes = readExact(fd, kFrameHeaderSize);
    FrameHeader header;
    header.rawType = bytes[0];
    header.length = static_cast<std::uint32_t>(bytes[1]) | (static_cast<std::uint32_t>(bytes[2]) << 8) |
                    (static_cast<std::uint32_t>(bytes[3]) << 16) | (static_cast<std::uint32_t>(bytes[4]) << 24);
    return header;
}

Frame readFrame(int fd) {
    const FrameHeader header = readFrameHeader(fd);
    const auto type = frameTypeFromRawValue(header.rawType);
    if (!type) throw FrameReadError::malformed("Unknown frame type " + std::to_string(header.rawType));
    if (header.length > kMaxFrameLength) {
        throw FrameReadError::malformed("Frame too large: " + std::to_string(header.length));
    }
    Frame frame;
    frame.type = *type;
    if (header.length > 0) frame.body = readExact(fd, header.length);
    return frame;
}

std::optional<std::uint32_t> audioStreamId(std::span<const std::uint8_t> body) {
    if (body.size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>(body[0]) | (static_cast<std::uint32_t>(body[1]) << 8) |
           (static_cast<std::uint32_t>(body[2]) << 16) | (static_cast<std::uint32_t>(body[3]) << 24);
}

std::span<const std::uint8_t> audioPcm(std::span<const std::uint8_t> body) {
    if (body.size() <= 4) return {};
    return body.subspan(4);
}

std::vector<float> pcm16ToFloat(std::span<const std::uint8_t> pcm) {
    const std::size_t count = pcm.size() / 2;
    std::vector<float> samples(count);
    constexpr float kScale = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const auto raw = static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        samples[i] = static_cast<float>(static_cast<std::int16_t>(raw)) * kScale;
    }
    return samples;
}

}  // namespace tavro
