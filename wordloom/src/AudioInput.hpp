#pragma once
// Audio for the engine: files mixed down and resampled to the model's rate, and the PCM payloads of
// audio frames.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace wordloom {

class AudioIOError : public std::runtime_error {
public:
    enum class Kind { unreadable };
    static AudioIOError unreadable(const std::string& message) { return AudioIOError(message); }
    Kind kind() const { return Kind::unreadable; }
    const std::string& message() const { return message_; }

private:
    explicit AudioIOError(const std::string& message) : std::runtime_error("could not read audio: " + message), message_(message) {}
    std::string message_;
};

// Mono 32-bit float samples at `sampleRate`; throws AudioIOError. A read that fails part way fails
// the whole file: half a recording must not pass for all of it.
std::vector<float> readAudioFile(const std::string& path, std::int64_t sampleRate);

// "f32": little-endian floats; anything else: signed 16-bit little-endian / 32768. A trailing part
// of a sample is ignored.
std::vector<float> decodePCM(std::span<const std::uint8_t> payload, const std::string& format);

}  // namespace wordloom
