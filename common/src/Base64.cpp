#include "tavro/Base64.hpp"

namespace tavro {

namespace {

int symbolValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, Base64Form form) {
    const bool strict = form == Base64Form::strict;
    if (strict && text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = 0, padding = 0;
    for (const unsigned char c : text) {
        const int value = symbolValue(c);
        if (value < 0) {
            if (c == '=') {
                ++padding;
                continue;
            }
            if (strict) return std::nullopt;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after the padding
        ++symbols;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFFu));
        }
    }
    // One symbol alone holds no whole byte; strictly, at most two "=" fill the last group.
    if (symbols % 4 == 1 || (strict && padding > 2)) return std::nullopt;
    return out;
}

}  // namespace tavro
