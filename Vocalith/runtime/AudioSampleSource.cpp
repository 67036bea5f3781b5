#include "runtime/AudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tavro/InputFile.hpp"

namespace vocalith {

namespace {
// The range of samples a request may copy: [offset, offset + length).
std::int64_t copyLength(std::int64_t total, std::int64_t& offset, std::int64_t count) {
    if (count <= 0 || total <= 0) return 0;
    offset = std::max<std::int64_t>(offset, 0);
    if (offset >= total) return 0;
    return std::min(total - offset, count);
}
}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const std::int64_t n = copyLength(sampleCount(), offset, count);
    if (n > 0) std::memmove(destination, samples_.data() + offset, std::size_t(n) * sizeof(float));
}

SampleFile::SampleFile(const std::filesystem::path& path) : name_(path.string()) {
    tavro::InputFile file = tavro::openInputFile(path, tavro::input_kind::audio);
    size_ = static_cast<std::size_t>(file.size());
    fd_ = file.release();
}

SampleFile::SampleFile(int fd, const std::string& name) : name_(name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not read the size of " + name);
    size_ = static_cast<std::size_t>(st.st_size);
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Could not open " + name);
}

SampleFile::~SampleFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SampleFile::read(void* destination, std::uint64_t offset, std::size_t bytes) const {
    auto* out = static_cast<char*>(destination);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            throw std::system_error(error, std::generic_category(), "Could not read " + name_);
        }
        out += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const SampleFile> sampleFile,
                                                         std::filesystem::path fileURL)
    : sampleFile_(std::move(sampleFile)), fileURL_(std::move(fileURL)) {
    sampleCount_ = sampleFile_ ? static_cast<std::int64_t>(sampleFile_->size() / 4) : 0;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const std::int64_t n = copyLength(sampleCount_, offset, count);
    if (n > 0)
        sampleFile_->read(destination, static_cast<std::uint64_t>(offset * floatStride_),
                          std::size_t(n) * sizeof(float));
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
    detail::forgetSpool(fileURL_.string());
}

}  // namespace vocalith
