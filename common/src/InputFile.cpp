#include "tavro/InputFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

namespace tavro {

namespace {

[[noreturn]] void fail(InputFileError::Reason reason, const std::filesystem::path& path, const std::string& why,
                       int errorNumber = 0) {
    throw InputFileError(reason, path, describeInputFile(path) + ": " + why, why, errorNumber);
}

const char* fileType(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string withArticle(std::string_view noun) {
    const bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(noun);
}

}  // namespace

std::string describeInputFile(const std::filesystem::path& path) { return path.string(); }

std::string aboutFile(const std::filesystem::path& path, const std::string& message) {
    const std::string named = describeInputFile(path);
    if (!named.empty() && message.find(named) != std::string::npos) return message;
    return named + ": " + message;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int InputFile::release() { return std::exchange(fd_, -1); }

InputFile InputFile::duplicate(const std::filesystem::path& path) const {
    InputFile copy;
    copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy.fd_ < 0) fail(InputFileError::Reason::readFailed, path, std::strerror(errno), errno);
    copy.size_ = size_;
    return copy;
}

InputFile openInputFile(const std::filesystem::path& path, const InputKind& kind) {
    // O_NONBLOCK so that opening a FIFO with no writer returns at once; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (kind.ownFile ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int error = errno;
        fail(InputFileError::Reason::cannotOpen, path, std::string("cannot open: ") + std::strerror(error), error);
    }
    InputFile file;
    file.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        fail(InputFileError::Reason::cannotOpen, path, std::string("cannot open: ") + std::strerror(error), error);
    }
    if (!S_ISREG(st.st_mode))
        fail(InputFileError::Reason::notRegularFile, path,
             std::string("is ") + fileType(st.st_mode) + ", not a regular file (" + withArticle(kind.name) +
                 " must be one)");
    if (kind.ownFile && st.st_uid != ::geteuid())
        fail(InputFileError::Reason::notOwnFile, path,
             "belongs to another user (" + withArticle(kind.name) + " must be this user's own)");
    if (kind.ownFile && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        fail(InputFileError::Reason::notOwnFile, path,
             "can be written by other users (" + withArticle(kind.name) + " must be this user's alone)");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (kind.maxBytes != 0 && size > kind.maxBytes)
        fail(InputFileError::Reason::tooLarge, path,
             std::to_string(size) + " bytes is more than " + withArticle(kind.name) + " may hold (" +
                 std::to_string(kind.maxBytes) + ")");
    // Reads of a regular file never wait, but the flag would still be inherited by whoever gets the
    // descriptor; take it off.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.size_ = size;
    return file;
}

void checkInputFile(const std::filesystem::path& path, const InputKind& kind) { (void)openInputFile(path, kind); }

int copyInputFile(const InputFile& from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            if (put == 0) return ENOSPC;
            done += put;
        }
    }
}

std::string readInputFile(const std::filesystem::path& path, const InputKind& kind) {
    InputFile file = openInputFile(path, kind);
    const std::uint64_t ceiling = kind.maxBytes;
    std::string contents;
    contents.resize(static_cast<std::size_t>(file.size()));
    std::size_t have = 0;
    for (;;) {
        if (have == contents.size()) {
            // The file grew since fstat (or reports no size): read on in steps, within the ceiling.
            const std::size_t step = std::max<std::size_t>(contents.size() / 2, 64 * 1024);
            contents.resize(contents.size() + step);
        }
        const ssize_t n = ::read(file.fd(), contents.data() + have, contents.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            fail(InputFileError::Reason::readFailed, path, std::string("read failed: ") + std::strerror(error), error);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (ceiling != 0 && have > ceiling)
            fail(InputFileError::Reason::tooLarge, path,
                 "grew past what " + withArticle(kind.name) + " may hold (" + std::to_string(ceiling) +
                     " bytes) while being read");
    }
    contents.resize(have);
    return contents;
}

}  // namespace tavro
