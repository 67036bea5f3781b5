#pragma once
// Audio for the engine: files mixed down and resampled to the model's rate, and the PCM payloads of
// audio frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "SampleWindows.hpp"

namespace wordloom {

class AudioIOError : public std::runtime_error {
public:
    enum class Kind { unreadable };
    static AudioIOError unreadable(const std::string& message) { return AudioIOError(message); }
    Kind kind() const { return Kind::unreadable; }
    const std::string& message() const { return message_; }

private:
    explicit AudioIOError(const std::string& message)
        : std::runtime_error("could not read audio: " + message), message_(message) {}
    std::string message_;
};

// Mono 32-bit float samples at `sampleRate`; throws AudioIOError. A read that fails part way fails
// the whole file: half a recording must not pass for all of it.
std::vector<float> readAudioFile(const std::string& path, std::int64_t sampleRate);

// A file's mono samples at `sampleRate`, converted as they are asked for: what is held is the
// samples from the last released position to the furthest one asked for, never the whole file
// (the same samples readAudioFile gives, in the same order). A position before what is held reads
// the file again from its start. Opening and reading throw AudioIOError as readAudioFile does.
class AudioFileWindows final : public SampleWindows {
public:
    AudioFileWindows(std::string path, std::int64_t sampleRate);
    ~AudioFileWindows() override;
    AudioFileWindows(const AudioFileWindows&) = delete;
    AudioFileWindows& operator=(const AudioFileWindows&) = delete;

    std::size_t endWithin(std::size_t limit) override;
    std::span<const float> range(std::size_t from, std::size_t to) override;
    void release(std::size_t position) override;
    // Reads to the end, keeping nothing it did not hold already (when the end was not reached yet).
    std::size_t total() override;

private:
    struct Reader;
    void open();
    void readTo(std::size_t position);
    void dropReleased(bool all);
    std::size_t heldEnd() const { return heldStart_ + held_.size(); }

    std::string path_;
    std::int64_t sampleRate_;
    std::unique_ptr<Reader> reader_;
    std::vector<float> held_;
    std::size_t heldStart_ = 0;  // the position of held_[0]
    std::size_t keepFrom_ = 0;   // released before this
    bool ended_ = false;
};

// "f32": little-endian floats; anything else: signed 16-bit little-endian / 32768. A trailing part
// of a sample is ignored.
std::vector<float> decodePCM(std::span<const std::uint8_t> payload, const std::string& format);

}  // namespace wordloom
