#include "InputFileCleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vocalith_run {

bool removeRegularFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace vocalith_run
