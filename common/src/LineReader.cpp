#include "tavro/LineReader.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace tavro {

bool readLines(int fd, const std::function<bool(std::string_view)>& onLine, const std::function<void()>& onDropped,
               std::size_t maxLineBytes) {
    std::string line;
    bool skipping = false;  // inside a line that is already too long: its bytes are not kept
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        std::string_view data(chunk, static_cast<std::size_t>(n));
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            const std::string_view piece = data.substr(0, nl);
            if (!skipping) {
                if (line.size() + piece.size() > maxLineBytes) {
                    skipping = true;
                    line.clear();
                    line.shrink_to_fit();
                    if (onDropped) onDropped();
                } else {
                    line.append(piece);
                }
            }
            if (nl == std::string_view::npos) break;
            data.remove_prefix(nl + 1);
            if (skipping) {
                skipping = false;
            } else {
                const bool more = onLine(line);
                line.clear();
                if (!more) return false;
            }
        }
    }
    if (!skipping && !line.empty()) return onLine(line);
    return true;
}

}  // namespace tavro
