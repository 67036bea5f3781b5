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
    // was. Never fails, but for a file the system cannot read (std::system_error).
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

// A file of raw samples, read in place by positioned reads: a copy costs one read, and reading a
// long file through it never makes the file's pages part of the process's memory.
class SampleFile {
public:
    // Throws tavro::InputFileError when the path is no regular file or cannot be opened.
    explicit SampleFile(const std::filesystem::path& path);
    // Reads what the open descriptor holds through a duplicate of it; the descriptor stays the
    // caller's. `name` is for errors. Throws std::system_error.
    SampleFile(int fd, const std::string& name);
    ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;
    std::size_t size() const { return size_; }
    // Copies `bytes` bytes from `offset` (within the file's size). Throws std::system_error when
    // the file cannot be read: what a source hands out is never silently wrong.
    void read(void* destination, std::uint64_t offset, std::size_t bytes) const;

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    std::string name_;
};

// Engine audio in a temporary file of raw native-endian floats. Copies of the value share the
// file, which stays open as long as the last copy; the owner calls cleanup() when done (a file
// that was never given a name leaves nothing to remove).
namespace detail {
// A stopping signal no longer removes this spool (it is gone already).
void forgetSpool(const std::string& path);
}  // namespace detail

class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    DiskBackedAudioSampleSource(std::shared_ptr<const SampleFile> sampleFile, std::filesystem::path fileURL);

    const std::shared_ptr<const SampleFile>& sampleFile() const { return sampleFile_; }
    std::int64_t floatStride() const { return floatStride_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    // Deletes the temporary file; never fails (a file already gone is fine).
    void cleanup() const;

private:
    std::shared_ptr<const SampleFile> sampleFile_;
    std::int64_t floatStride_ = 4;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_ = 0;
};

}  // namespace vocalith
