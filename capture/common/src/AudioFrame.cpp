#include "capture/AudioFrame.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

#include "tavro/HostOutput.hpp"

namespace capture {

void appendFrameHeader(std::vector<std::uint8_t>& out, std::uint8_t type, std::size_t payloadBytes) {
    if (payloadBytes > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("frame payload of 2^32 bytes or more");
    }
    const auto len = static_cast<std::uint32_t>(payloadBytes);
    out.push_back(type);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
}

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(kFrameHeaderBytes + payload.size());
    appendFrameHeader(out, type, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void appendPcm16(std::vector<std::uint8_t>& out, std::span<const std::int16_t> samples) {
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.push_back(static_cast<std::uint8_t>(u & 0xff));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

std::vector<std::uint8_t> encodeTimedAudioPayload(double firstSampleWallClockMs,
                                                  std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + 2 * samples.size());
    const auto bits = std::bit_cast<std::uint64_t>(firstSampleWallClockMs);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    appendPcm16(out, samples);
    return out;
}

bool writeAllToFd(int fd, std::span<const std::uint8_t> bytes) {
    // Standard output goes through the state every writer of it shares: a frame waits for the host
    // however slowly it reads, and once the output has failed no frame is tried again.
    if (fd == STDOUT_FILENO)
        return tavro::stdoutOutput().write(fd,
                                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace capture
