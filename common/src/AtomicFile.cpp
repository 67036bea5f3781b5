#include "tavro/AtomicFile.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "tavro/PrivateFolder.hpp"
#include "tavro/StdoutWriter.hpp"

namespace tavro {

namespace {

constexpr std::string_view kTempMarker = ".tmp.";

std::error_code lastError() { return {errno, std::system_category()}; }

// A temporary name is "<name>.tmp." followed by the six characters mkstemp chose.
bool isTemporaryName(std::string_view name) {
    const auto at = name.rfind(kTempMarker);
    return at != std::string_view::npos && at > 0 && name.size() - at - kTempMarker.size() == 6;
}

// Nothing when `path` is missing or a regular file of the user's own.
std::error_code targetProblem(const std::string& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) return ownFileProblem(existing);
    return errno == ENOENT ? std::error_code{} : lastError();
}

std::error_code notOpen() { return std::make_error_code(std::errc::bad_file_descriptor); }

}  // namespace

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::move(other.temporary_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

std::error_code AtomicFile::open(const std::string& path, unsigned mode) {
    discard();
    error_ = {};
    if (const std::error_code problem = targetProblem(path)) return problem;
    removeAbandonedTemporariesOf(path);
    std::string temporary = path + std::string(kTempMarker) + "XXXXXX";
    // Close-on-exec: the file may stay open for as long as a recording lasts, and a child must not
    // hold its lock (nor keep it alive) after we are gone.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code error;
    // Held until the rename, so that removeAbandonedTemporariesOf leaves this file alone.
    if (::flock(fd, LOCK_EX) != 0) error = lastError();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!error && ::fchmod(fd, static_cast<mode_t>(mode) & ~mask) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return error;
    }
    path_ = path;
    temporary_ = std::move(temporary);
    fd_ = fd;
    return {};
}

std::error_code AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (error_) return error_;
    if (!isOpen()) return notOpen();
    if (!writeAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        error_ = lastError();
    return error_;
}

std::error_code AtomicFile::commit() {
    if (!isOpen()) return error_ ? error_ : notOpen();
    std::error_code error = error_;
    if (!error && ::fsync(fd_) != 0) error = lastError();
    // The target is checked again: a file written over hours leaves time for something to take its place.
    if (!error) error = targetProblem(path_);
    if (!error && ::rename(temporary_.c_str(), path_.c_str()) != 0) error = lastError();
    if (error) ::unlink(temporary_.c_str());
    if (::close(fd_) != 0 && !error) error = lastError();
    fd_ = -1;
    error_ = error;
    return error;
}

void AtomicFile::discard() {
    if (!isOpen()) return;
    // Unlinked before the close ends the lock: until then no one else takes this name for theirs.
    ::unlink(temporary_.c_str());
    ::close(fd_);
    fd_ = -1;
}

std::error_code writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                                    unsigned mode) {
    AtomicFile file;
    if (const std::error_code error = file.open(path, mode)) return error;
    for (const auto& part : parts)
        if (const std::error_code error = file.write(part)) return error;
    return file.commit();
}

bool replaceFileUnsynced(const std::string& path, const std::string& temporary, std::span<const std::uint8_t> bytes,
                         unsigned mode) {
    return replaceFileUnsynced(
        path, temporary,
        [&](int fd) {
            return writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        },
        mode);
}

bool replaceFileUnsynced(const std::string& path, const std::string& temporary, const std::function<bool(int)>& write,
                         unsigned mode) {
    ::unlink(temporary.c_str());  // a leftover of a dead run that had the same name
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return false;
    const bool written = write(fd);
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

void removeAbandonedTemporariesOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string_view target =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (target.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name) || name.size() != target.size() + kTempMarker.size() + 6 ||
            name.rfind(target, 0) != 0)
            continue;
        // Without blocking and without a link: a pipe or a link of that name is someone else's.
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // No lock holder means its writer is gone; a live writer keeps its lock until the rename.
        if (::fstat(fd, &st) == 0 && !ownFileProblem(st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace tavro
