#pragma once
// The lines of an HTTP answer's header block as the transfer hands them over one at a time: a
// status line, a field, or the blank line that ends the block. Outside input: any bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

struct HeaderLine {
    enum class Kind { status, field, end, other };
    Kind kind = Kind::other;
    int status = 0;  // of a status line: its code, 0 when it has none of 100 to 999
    std::string name;   // of a field, trimmed
    std::string value;  // of a field, trimmed
};

// One line, with or without its line end.
HeaderLine readHeaderLine(std::string_view line);

// A "Content-Length" value: decimal digits only (white space around them allowed) that fit int64.
std::optional<std::int64_t> parseContentLength(const std::optional<std::string>& text);

}  // namespace platform::foundation
