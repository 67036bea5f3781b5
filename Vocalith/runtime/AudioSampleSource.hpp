#pragma once
// Random access to long engine audio: a sample count and copies of sample ranges. Sources are
// immutable once made, so one source may serve several readers at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vocalith {

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::int64_t sampleCount() const = 0;
    // Copies up to `count` samples from `offset` (a negative offset counts as 0) to `destination`;
    // requests beyond the end copy fewer samples or none and leave the rest of `destination` as it
    // was. Never fails.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

// Which input a live stream comes from.
enum class AudioSource { microphone, system };

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}
    const std::vector<float>& samples() const { return samples_; }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

private:
    std::vector<float> samples_;
};

// The read-only memory mapping of a whole file; empty when the file is empty.
class MappedFile {
public:
    // Throws std::system_error when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    // Maps what the open descriptor holds; the descriptor stays the caller's. `name` is for errors.
    MappedFile(int fd, const std::string& name);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void map(int fd, const std::string& name);
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Engine audio in a temporary file of raw native-endian floats, read through a memory mapping.
// Copies of the value share the mapping, which lives as long as the last copy; the owner calls
// cleanup() when done (a file that was never given a name leaves nothing to remove).
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    DiskBackedAudioSampleSource(std::shared_ptr<const MappedFile> mappedData, std::filesystem::path fileURL);

    const std::shared_ptr<const MappedFile>& mappedData() const { return mappedData_; }
    std::int64_t floatStride() const { return floatStride_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    // Deletes the temporary file; never fails (a file already gone is fine).
    void cleanup() const;

private:
    std::shared_ptr<const MappedFile> mappedData_;
    std::int64_t floatStride_ = 4;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_ = 0;
};

}  // namespace vocalith
