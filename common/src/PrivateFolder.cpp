#include "tavro/PrivateFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tavro {

namespace {

std::error_code lastError() { return {errno ? errno : EACCES, std::system_category()}; }

// The folders above `folder`, made 0700 where missing; existing ones are left as they are. Walked
// from the nearest existing one down, without recursion.
std::error_code makeParents(const std::string& folder) {
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/') --end;
    std::vector<std::string> missing;
    for (std::size_t slash = folder.rfind('/', end - 1); slash != std::string::npos && slash != 0;
         slash = folder.rfind('/', slash - 1)) {
        const std::string parent = folder.substr(0, slash);
        struct stat st {};
        if (::stat(parent.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            break;
        }
        if (errno != ENOENT) return lastError();
        missing.push_back(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    return {};
}

class OwnFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "own file"; }
    std::string message(int value) const override {
        switch (static_cast<OwnFileProblem>(value)) {
            case OwnFileProblem::linkInTheWay:
                return "a symbolic link is in the way";
            case OwnFileProblem::notRegularFile:
                return "something other than a regular file is in the way";
            case OwnFileProblem::anotherUsersFile:
                return "the file there belongs to another user";
        }
        return "unusable file";
    }
};

}  // namespace

std::error_code makePrivateFolder(const std::string& folder) {
    if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (auto error = makeParents(folder)) return error;
    // mkdir applies the umask; 0700 has nothing it could add.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return lastError();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return lastError();
    return {};
}

int createPrivateFile(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

const std::error_category& ownFileCategory() {
    static const OwnFileCategory category;
    return category;
}

std::error_code ownFileProblem(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return OwnFileProblem::linkInTheWay;
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return OwnFileProblem::notRegularFile;
    if (st.st_uid != ::geteuid()) return OwnFileProblem::anotherUsersFile;
    return {};
}

int openOwnFile(const std::string& path, int access, unsigned mode, std::error_code& error) {
    return openOwnFileAt(AT_FDCWD, path, access, mode, error);
}

int openOwnFileAt(int folder, const std::string& name, int access, unsigned mode, std::error_code& error) {
    // O_NONBLOCK: a pipe put in the file's place is refused below instead of waited on.
    const int fd = ::openat(folder, name.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                            static_cast<mode_t>(mode));
    if (fd < 0) {
        // ENXIO: a pipe without a reader (or a device without its driver) opened for writing.
        error = errno == ELOOP   ? make_error_code(OwnFileProblem::linkInTheWay)
                : errno == ENXIO ? make_error_code(OwnFileProblem::notRegularFile)
                                 : lastError();
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = lastError();
    } else {
        error = ownFileProblem(st);
    }
    if (!error) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = lastError();
    }
    if (error) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tavro
