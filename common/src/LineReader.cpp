#include "tavro/LineReader.hpp"

#include <cerrno>
#include <unistd.h>

namespace tavro {

LineReader::LineReader(int fd, std::size_t maxLineBytes) : fd_(fd), max_(maxLineBytes == 0 ? 1 : maxLineBytes) {}

bool LineReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    bool skipping = false;
    Line cut;
    for (;;) {
        const std::size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            if (skipping) {
                pos_ = nl + 1;
                return cut;
            }
            const bool tooLong = nl - pos_ > max_;
            Line line{buf_.substr(pos_, tooLong ? max_ : nl - pos_), tooLong};
            pos_ = nl + 1;
            return line;
        }
        if (!skipping && buf_.size() - pos_ > max_) {
            cut = Line{buf_.substr(pos_, max_), true};
            skipping = true;
        }
        if (skipping) {
            // Drop what we hold of the long line; only its line feed matters now.
            buf_.clear();
            pos_ = 0;
        }
        if (!fill()) {
            if (skipping) return cut;
            if (pos_ < buf_.size()) {
                Line last{buf_.substr(pos_), false};
                buf_.clear();
                pos_ = 0;
                return last;
            }
            return std::nullopt;
        }
    }
}

}  // namespace tavro
