#include "capture/LineReader.hpp"

#include <cerrno>
#include <unistd.h>

namespace capture {

void readLines(int fd, const std::function<void(const std::string&)>& onLine) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t pos;
        while ((pos = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 1);
            onLine(line);
        }
    }
    if (!buffer.empty()) onLine(buffer);
}

}  // namespace capture
