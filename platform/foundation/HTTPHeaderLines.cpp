#include "foundation/HTTPHeaderLines.hpp"

#include <cctype>
#include <limits>

#include "tavro/Trim.hpp"

namespace platform::foundation {

HeaderLine readHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    HeaderLine out;
    if (line.rfind("HTTP/", 0) == 0) {
        out.kind = HeaderLine::Kind::status;
        // "HTTP/1.1 206 Partial Content": three digits after the first space, and no more.
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            const std::string_view code = line.substr(sp + 1, 3);
            const bool digits = std::isdigit(static_cast<unsigned char>(code[0])) && code[0] != '0' &&
                                std::isdigit(static_cast<unsigned char>(code[1])) &&
                                std::isdigit(static_cast<unsigned char>(code[2]));
            const bool ends = line.size() == sp + 4 || line[sp + 4] == ' ';
            if (digits && ends) out.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
        return out;
    }
    if (line.empty()) {
        out.kind = HeaderLine::Kind::end;
        return out;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return out;
    out.kind = HeaderLine::Kind::field;
    out.name = std::string(tavro::trimmedAscii(line.substr(0, colon)));
    out.value = std::string(tavro::trimmedAscii(line.substr(colon + 1)));
    return out;
}

std::optional<std::int64_t> parseContentLength(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = tavro::trimmedAscii(*text);
    if (t.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace platform::foundation
