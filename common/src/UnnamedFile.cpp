#include "tavro/UnnamedFile.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace tavro {

int openUnnamedFile(const std::string& folder, const std::string& prefix) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only where unnamed files cannot be made does the file get a name, and only for the moment it
    // takes to remove it again.
    std::string path = folder + "/" + prefix + "XXXXXX";
    const int named = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
    if (named < 0) return -1;
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        ::close(named);
        errno = error;
        return -1;
    }
    return named;
}

}  // namespace tavro
