#include "tavro/SpoolFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "tavro/PrivateFolder.hpp"

namespace tavro {

namespace {

constexpr const char* kSuffix = ".spool";

std::error_code lastError() { return {errno ? errno : EIO, std::system_category()}; }

// The pid of a spool name "<prefix><pid>-<n>.spool", or nullopt for any other name.
std::optional<long long> spoolPid(const std::string& name, const std::string& prefix) {
    const std::string suffix = kSuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10 || dash + 1 == middle.size() ||
        middle.find_first_not_of("0123456789-") != std::string::npos || middle.find('-', dash + 1) != std::string::npos)
        return std::nullopt;
    return std::stoll(middle.substr(0, dash));
}

}  // namespace

std::shared_ptr<SpoolFile> SpoolFile::create(const std::string& folder, const std::string& prefix,
                                             std::error_code& error) {
    static std::atomic<unsigned> next{0};
    // A folder that is there already is used only when it is the user's alone (it is not changed:
    // $XDG_RUNTIME_DIR is the session's); a missing one is made so.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = std::make_error_code(std::errc::not_a_directory);
            return nullptr;
        }
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            error = std::make_error_code(std::errc::permission_denied);
            return nullptr;
        }
    } else if (const std::error_code bad = makePrivateFolder(folder)) {
        error = bad;
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path =
            folder + "/" + prefix + std::to_string(::getpid()) + "-" + std::to_string(next++) + kSuffix;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return std::shared_ptr<SpoolFile>(new SpoolFile(fd, path));
        if (errno != EEXIST) break;  // a name of ours left by an earlier process of this pid: the next
    }
    error = lastError();
    return nullptr;
}

std::shared_ptr<SpoolFile> SpoolFile::adopt(int fd) { return std::shared_ptr<SpoolFile>(new SpoolFile(fd, {})); }

SpoolFile::~SpoolFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

std::error_code SpoolFile::append(std::span<const std::uint8_t> bytes) {
    while (!error_ && !bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device);
            break;
        }
        size_ += static_cast<std::uint64_t>(n);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return error_;
}

bool SpoolFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    while (!out.empty()) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        offset += static_cast<std::uint64_t>(n);
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::uint64_t> freeSpace(const std::string& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return std::nullopt;
    return std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize);
}

void removeLeftoverSpools(const std::string& folder, const std::string& prefix) {
    removeLeftoversOfGoneProcesses(folder, [&](const std::string& name) { return spoolPid(name, prefix); });
}

void removeLeftoversOfGoneProcesses(const std::string& folder,
                                    const std::function<std::optional<long long>(const std::string&)>& pidOf,
                                    const std::function<bool(const std::string&)>& abandoned) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const auto pid = pidOf(name);
        if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) continue;
        if (*pid == ::getpid()) {
            if (!abandoned || !abandoned(name)) continue;
        } else if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace tavro
