#pragma once
// The audio frame stream the capture programs write on standard output: a 1-byte type, the payload
// length as unsigned 32-bit little-endian, the payload. No header, padding or terminator.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace capture {

inline constexpr std::uint8_t MSG_TYPE_JSON = 1;         // one capture event, compact UTF-8 JSON
inline constexpr std::uint8_t MSG_TYPE_AUDIO = 2;        // PCM16 mono samples
inline constexpr std::uint8_t MSG_TYPE_TIMED_AUDIO = 3;  // f64 LE wall-clock ms of the first sample, then PCM16

inline constexpr std::size_t kFrameHeaderBytes = 5;

// The whole frame in one buffer reserved at its final size. Throws std::length_error for a payload of
// 2^32 bytes or more, which cannot be framed.
std::vector<std::uint8_t> encodeFrame(std::uint8_t type, std::span<const std::uint8_t> payload);
// The 5 header bytes alone, for writers that stream the payload after it.
void appendFrameHeader(std::vector<std::uint8_t>& out, std::uint8_t type, std::size_t payloadBytes);

// Timed audio payload: the time stamp as a little-endian IEEE double, then the samples little-endian.
std::vector<std::uint8_t> encodeTimedAudioPayload(double firstSampleWallClockMs, std::span<const std::int16_t> samples);
void appendPcm16(std::vector<std::uint8_t>& out, std::span<const std::int16_t> samples);

// Writes every byte to the descriptor, continuing after partial writes and retrying EINTR.
// False on any other failure. An empty buffer is written trivially.
bool writeAllToFd(int fd, std::span<const std::uint8_t> bytes);

}  // namespace capture
