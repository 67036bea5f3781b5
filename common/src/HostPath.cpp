#include "tavro/HostPath.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tavro/StdoutWriter.hpp"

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

namespace {

// The identity of the file open at `fd`, when it is a regular file.
std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity identity{st.st_dev, st.st_ino, {}};
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) identity.generation = static_cast<std::uint32_t>(generation);
    return identity;
}

// Open without following a link and without waiting on a pipe; readable where the mode allows (the
// generation is asked through it), else as a bare reference to the inode.
int openItself(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// One file: the generation is compared where both readings have one (a mode that changed may have
// left only a bare reference to ask through).
bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode &&
           (!a.generation || !b.generation || a.generation == b.generation);
}

// Opens the regular file at `path` (only a regular file: a device put in its place is never touched)
// and reads its identity into `identity`, which stays none unless what was opened is what was looked
// at, not a file that took its place in between. The descriptor, or -1 when nothing was opened.
int openRegularFile(const std::string& path, std::optional<FileIdentity>& identity) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = openItself(path);
    if (fd < 0) return -1;
    identity = identityOf(fd);
    if (identity && (identity->device != st.st_dev || identity->inode != st.st_ino)) identity.reset();
    return fd;
}

}  // namespace

std::optional<FileIdentity> regularFileAt(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::optional<FileIdentity> identity;
    const int fd = openRegularFile(path, identity);
    if (fd >= 0) ::close(fd);
    return identity;
}

bool removeIfStillThere(const std::string& path, const FileIdentity& identity) {
    const auto now = regularFileAt(path);
    return now && sameFile(*now, identity) && ::unlink(path.c_str()) == 0;
}

InputFileCleanup::InputFileCleanup(const std::optional<std::string>& path, bool cleanup, std::string_view prefix)
    : prefix_(prefix) {
    if (!cleanup || !path || path->empty() || path->find('\0') != std::string::npos) return;
    path_ = *path;
    asked_ = true;
    held_ = openRegularFile(path_, identity_);
}

InputFileCleanup::~InputFileCleanup() {
    if (!asked_) return;
    struct stat st {};
    const bool present = ::lstat(path_.c_str(), &st) == 0;
    std::string kept;
    if (!present) {
        // gone already: nothing is kept
    } else if (S_ISLNK(st.st_mode)) {
        kept = "a symbolic link stands there, which is never followed or removed";
    } else if (!S_ISREG(st.st_mode)) {
        kept = "it is not a regular file";
    } else if (!identity_) {
        kept = "it was not a regular file when the command began";
    } else {
        const auto now = regularFileAt(path_);
        if (!now || !sameFile(*now, *identity_)) {
            kept = "another file was put in the place of the one the command was given";
        } else if (::unlink(path_.c_str()) != 0) {
            kept = std::string("it cannot be removed: ") + std::strerror(errno);
        }
    }
    if (held_ >= 0) ::close(held_);
    if (!kept.empty()) writeStderrLine(prefix_, "cleanup kept " + path_ + ": " + kept);
}

}  // namespace tavro
