#include "tavro/OwnExecutable.hpp"

#include <climits>
#include <unistd.h>

namespace tavro {

std::optional<std::string> ownExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may be a truncated path; an unlinked executable reads " (deleted)" at the end.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> ownExecutableFolder() {
    auto path = ownExecutablePath();
    if (!path) return std::nullopt;
    const auto slash = path->rfind('/');
    return slash == 0 ? std::string("/") : path->substr(0, slash);
}

}  // namespace tavro
