#include "tavro/AtomicFile.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/PrivateFolder.hpp"

namespace tavro {

namespace {

constexpr std::string_view kTempMarker = ".tmp.";

std::error_code lastError() { return {errno, std::system_category()}; }

bool writeWhole(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// A temporary name is "<name>.tmp." followed by the six characters mkstemp chose.
bool isTemporaryName(std::string_view name) {
    const auto at = name.rfind(kTempMarker);
    return at != std::string_view::npos && at > 0 && name.size() - at - kTempMarker.size() == 6;
}

}  // namespace

std::error_code writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                                    unsigned mode) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (const std::error_code problem = ownFileProblem(existing)) return problem;
    } else if (errno != ENOENT) {
        return lastError();
    }
    removeAbandonedTemporariesOf(path);
    std::string temporary = path + std::string(kTempMarker) + "XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return lastError();
    std::error_code error;
    // Held until the rename, so that removeAbandonedTemporariesOf leaves this file alone.
    if (::flock(fd, LOCK_EX) != 0) error = lastError();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!error && ::fchmod(fd, static_cast<mode_t>(mode) & ~mask) != 0) error = lastError();
    for (const auto& part : parts) {
        if (error) break;
        if (!writeWhole(fd, part)) error = lastError();
    }
    if (!error && ::fsync(fd) != 0) error = lastError();
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    if (error) ::unlink(temporary.c_str());
    return error;
}

void removeAbandonedTemporariesOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string_view target = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (target.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name) || name.size() != target.size() + kTempMarker.size() + 6 || name.rfind(target, 0) != 0)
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
