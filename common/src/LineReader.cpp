#include "tavro/LineReader.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace tavro {

namespace {
constexpr std::size_t kChunk = 65536;
}

LineReader::LineReader(int fd, std::size_t maxLineBytes) : fd_(fd), maxLineBytes_(maxLineBytes) {}

bool LineReader::fill() {
    if (ended_ || errno_ != 0) return false;
    // Handed-out bytes go first, so the buffer never holds more than one line and one chunk.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t held = buffer_.size();
    buffer_.resize(held + kChunk);
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data() + held, kChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        errno_ = errno != 0 ? errno : EIO;
        buffer_.resize(held);
        return false;
    }
    buffer_.resize(held + static_cast<std::size_t>(n));
    if (n == 0) ended_ = true;
    return n > 0;
}

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    bool skipping = false;  // inside a line already too long: its bytes are dropped as they come
    std::size_t scanned = start_;
    for (;;) {
        const std::size_t nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            const std::size_t length = nl - start_;
            const bool fits = !skipping && length <= maxLineBytes_;
            if (fits) line.assign(buffer_, start_, length);
            start_ = nl + 1;
            return fits ? Status::line : Status::tooLong;
        }
        if (!skipping && buffer_.size() - start_ > maxLineBytes_) skipping = true;
        if (skipping) {
            buffer_.clear();
            start_ = 0;
        }
        const std::size_t pending = buffer_.size() - start_;  // already searched
        if (!fill()) {
            if (errno_ != 0) {
                buffer_.clear();
                start_ = 0;
                return Status::readError;
            }
            if (skipping) return Status::tooLong;
            if (start_ < buffer_.size()) {
                line.assign(buffer_, start_, std::string::npos);
                buffer_.clear();
                start_ = 0;
                return Status::line;
            }
            return Status::end;
        }
        // `fill` moved the unread bytes to the front.
        scanned = pending;
    }
}

std::size_t LineReader::waitingRequests(std::size_t readLimit) {
    std::size_t requests = 0;
    bool filled = false;  // the line being counted holds more than white space
    const auto scan = [&](std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\n') {
                requests += filled ? 1 : 0;
                filled = false;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                filled = true;
            }
        }
    };
    scan(std::string_view(buffer_).substr(start_));
    char chunk[kChunk];
    for (std::size_t taken = 0; taken < readLimit && !ended_;) {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, 0) != 1 || !(in.revents & (POLLIN | POLLHUP))) break;
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = n == 0;
            break;
        }
        scan(std::string_view(chunk, static_cast<std::size_t>(n)));
        taken += static_cast<std::size_t>(n);
    }
    return requests + (filled && ended_ ? 1 : 0);
}

bool readLines(int fd, const std::function<bool(std::string_view)>& onLine, const std::function<void()>& onDropped,
               std::size_t maxLineBytes) {
    LineReader reader(fd, maxLineBytes);
    std::string line;
    for (;;) {
        switch (reader.next(line)) {
            case LineReader::Status::line:
                if (!onLine(line)) return false;
                break;
            case LineReader::Status::tooLong:
                if (onDropped) onDropped();
                break;
            case LineReader::Status::end:
                return true;
            case LineReader::Status::readError:
                return false;
        }
    }
}

}  // namespace tavro
