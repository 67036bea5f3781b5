#include "tavro/HostPath.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

std::optional<std::string> unusablePath(std::string_view key, std::string_view path) {
    if (path.find('\0') == std::string_view::npos) return std::nullopt;
    // The message carries no NUL of its own (error texts travel as C strings too): each is shown "\0".
    std::string shown;
    for (const char c : path) {
        if (c == '\0') shown += "\\0";
        else shown += c;
    }
    return std::string(key) + " holds a NUL character, which no path can: " + shown;
}

std::optional<FileIdentity> regularFileAt(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity identity{st.st_dev, st.st_ino, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec, {}};
    // Neither waiting on what may have replaced the file meanwhile nor following a link to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat opened {};
        int generation = 0;
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
            ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
            identity.generation = static_cast<std::uint32_t>(generation);
        ::close(fd);
    }
    return identity;
}

bool removeIfStillThere(const std::string& path, const FileIdentity& identity) {
    const auto now = regularFileAt(path);
    return now && *now == identity && ::unlink(path.c_str()) == 0;
}

InputFileCleanup::InputFileCleanup(const std::optional<std::string>& path, bool cleanup) {
    if (!cleanup || !path) return;
    path_ = *path;
    identity_ = regularFileAt(path_);
}

InputFileCleanup::~InputFileCleanup() {
    if (identity_) removeIfStillThere(path_, *identity_);
}

}  // namespace tavro
