#include "models/CacheFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/NSError.hpp"
#include "models/DownloadLog.hpp"
#include "tavro/LogText.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw f::cocoaFileError(
        f::CocoaErrorCode::fileWriteUnknown, path.string(),
        "The model folder " + tavro::escapedForLog(path.string()) + " is not safe to write to: " + why);
}

std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) out.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

int openFolderAt(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void CacheFolder::checkOwnFolder(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) refuse(path, std::string("it cannot be examined: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) refuse(path, "it is not a folder");
    if (st.st_uid != ::geteuid()) refuse(path, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if (st.st_mode & S_IWOTH) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        refuse(path, std::string("other users may write to it (mode ") + mode + ")");
    }
}

CacheFolder::CacheFolder(const fs::path& folder) : path_(folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) refuse(folder, std::string("it cannot be opened as a folder: ") + std::strerror(errno));
    root_ = FolderHandle(fd);
    checkOwnFolder(fd, folder);
}

FolderHandle CacheFolder::folderAt(const std::string& relative, bool create, bool replacePlainFiles) const {
    FolderHandle current(::fcntl(root_.fd(), F_DUPFD_CLOEXEC, 0));
    if (current.fd() < 0) refuse(path_, std::string("it cannot be opened again: ") + std::strerror(errno));
    fs::path reached = path_;
    for (const auto& part : componentsOf(relative)) {
        reached /= part;
        int next = openFolderAt(current.fd(), part);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.fd(), part.c_str(), 0755) != 0 && errno != EEXIST)
                refuse(reached, std::string("it cannot be made: ") + std::strerror(errno));
            next = openFolderAt(current.fd(), part);
        }
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            struct stat st {};
            const bool examined = ::fstatat(current.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (examined && S_ISLNK(st.st_mode)) refuse(reached, "a symbolic link stands in its place");
            if (examined && S_ISREG(st.st_mode) && create && replacePlainFiles) {
                downloadLogger().warning("Removing file blocking directory creation: " +
                                         tavro::escapedForLog(reached.string()));
                if (::unlinkat(current.fd(), part.c_str(), 0) != 0 && errno != ENOENT)
                    refuse(reached, std::string("the file in its place cannot be removed: ") + std::strerror(errno));
                if (::mkdirat(current.fd(), part.c_str(), 0755) != 0 && errno != EEXIST)
                    refuse(reached, std::string("it cannot be made: ") + std::strerror(errno));
                next = openFolderAt(current.fd(), part);
            } else if (examined) {
                refuse(reached, "something other than a folder stands in its place");
            }
        }
        if (next < 0) refuse(reached, std::string("it cannot be opened: ") + std::strerror(errno));
        current = FolderHandle(next);
        checkOwnFolder(current.fd(), reached);
    }
    return current;
}

bool CacheFolder::stillLeadsTo(const std::string& relative, int fd) const {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return false;
    FolderHandle current(::fcntl(root_.fd(), F_DUPFD_CLOEXEC, 0));
    for (const auto& part : componentsOf(relative)) {
        if (current.fd() < 0) return false;
        current = FolderHandle(openFolderAt(current.fd(), part));
    }
    struct stat now {};
    return current.fd() >= 0 && ::fstat(current.fd(), &now) == 0 && now.st_dev == held.st_dev &&
           now.st_ino == held.st_ino;
}

bool itemExistsAt(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int openForReadingAt(int folder, const std::string& name) {
    return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace vocalith
