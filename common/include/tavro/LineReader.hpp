#pragma once
// The one reader of line input for every program. A line is what comes before a "\n" (an
// unterminated last line counts too) and may hold at most a bound of bytes: a longer one is skipped
// whole, without being kept in memory, and reported once, and reading goes on with the next line.
// Blocking; the end of input and a failed read are told apart.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavro {

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

class LineReader {
public:
    enum class Status { line, tooLong, end, readError };

    explicit LineReader(int fd, std::size_t maxLineBytes = kMaxLineBytes);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // `line` holds the line for Status::line; it is empty for everything else. After `end` or
    // `readError` every later call answers the same.
    Status next(std::string& line);
    // The errno of the failed read, after Status::readError.
    int readErrno() const { return errno_; }
    std::size_t maxLineBytes() const { return maxLineBytes_; }
    // The requests still waiting: lines holding more than white space, those read ahead and those
    // the input holds now (at most `readLimit` more bytes, read without waiting). For a program
    // that ends because nothing it writes can reach the host any more, on a thread of its own while
    // the reader waits for a reply to go out: it consumes the input.
    std::size_t waitingRequests(std::size_t readLimit = std::size_t{16} << 20);

private:
    bool fill();

    int fd_;
    std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t start_ = 0;  // first byte of `buffer_` not yet handed out
    bool ended_ = false;
    int errno_ = 0;
};

// Callback form. `onLine` returns false to stop reading. `onDropped` is called once per line that
// was too long. Returns true only for the end of input.
bool readLines(int fd, const std::function<bool(std::string_view line)>& onLine, const std::function<void()>& onDropped,
               std::size_t maxLineBytes = kMaxLineBytes);

// The diagnostic the programs write for a dropped line (without prefix or line end).
inline constexpr const char* kDroppedLineMessage = "dropped an input line longer than 1048576 bytes";

}  // namespace tavro
