#include "tavro/PrivateFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavro {

namespace {

std::error_code lastError() { return {errno ? errno : EACCES, std::system_category()}; }

// The folders above `folder`, made 0700 where missing; existing ones are left as they are.
std::error_code makeParents(const std::string& folder) {
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/') --end;
    const std::size_t slash = folder.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) return {};
    const std::string parent = folder.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    if (errno != ENOENT) return lastError();
    if (auto error = makeParents(parent)) return error;
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    return {};
}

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

}  // namespace tavro
