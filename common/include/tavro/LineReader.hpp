#pragma once
// Reads lines from a descriptor with a bound on their length, so that a peer that never sends a line
// feed cannot make us hold an unbounded buffer. A longer line is returned once, cut and marked, and
// the rest of it up to its line feed is skipped.
#include <cstddef>
#include <optional>
#include <string>

namespace tavro {

class LineReader {
public:
    struct Line {
        std::string text;        // without the line feed (a carriage return before it is kept)
        bool truncated = false;  // the line was longer than the limit; text holds its first part
    };

    explicit LineReader(int fd, std::size_t maxLineBytes = 1 << 20);

    // The next line; the last line may lack its line feed. nullopt at end of input or on a read error.
    std::optional<Line> next();

private:
    bool fill();

    int fd_;
    std::size_t max_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace tavro
