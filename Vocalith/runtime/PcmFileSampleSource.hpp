#pragma once
// Engine audio read where it lies: an integer PCM WAV at the engine's rate needs no conversion
// beyond scaling and mixing its channels, so a copy reads just the frames it asks for from the file
// itself. Nothing is written, however long the recording. The samples are those the file's
// ordinary conversion gives, bit for bit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/AudioSampleSource.hpp"

namespace vocalith {

class PcmFileSampleSource final : public AudioSampleSource {
public:
    // The file's samples at `sampleRate`, or none when they cannot be read in place (another
    // format or rate, or data the file does not wholly hold). Throws what opening the file throws.
    static std::optional<PcmFileSampleSource> open(const std::filesystem::path& path, int sampleRate);

    std::int64_t sampleCount() const override { return frames_; }
    // Throws std::system_error when the file cannot be read (as the disk-backed source does).
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

private:
    PcmFileSampleSource() = default;
    std::shared_ptr<const SampleFile> file_;
    std::uint64_t dataOffset_ = 0;
    std::uint32_t frameBytes_ = 0, sampleBytes_ = 0, channels_ = 0;
    std::int64_t frames_ = 0;
};

}  // namespace vocalith
