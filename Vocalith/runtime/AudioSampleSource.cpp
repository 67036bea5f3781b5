#include "runtime/AudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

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

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not open " + path.string());
    try {
        map(fd, path.string());
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);  // the mapping stays valid without the descriptor
}

MappedFile::MappedFile(int fd, const std::string& name) { map(fd, name); }

void MappedFile::map(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "Could not read the size of " + name);
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "Could not map " + name);
        data_ = static_cast<const std::uint8_t*>(p);
    }
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedFile> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)), fileURL_(std::move(fileURL)) {
    sampleCount_ = mappedData_ ? static_cast<std::int64_t>(mappedData_->size() / 4) : 0;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const std::int64_t n = copyLength(sampleCount_, offset, count);
    if (n > 0) std::memmove(destination, mappedData_->data() + offset * floatStride_, std::size_t(n) * sizeof(float));
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

}  // namespace vocalith
