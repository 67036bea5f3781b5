#include "models/TextUtils.hpp"

#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace vocalith::text {

bool isValidUTF8(std::string_view s) { return tavro::utf8::isValid(s); }

std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes) {
    return tavro::utf8::repaired(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string lowercasedASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> splitDroppingEmpty(std::string_view s, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const auto pos = s.find(separator, start);
        const auto piece = s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (!piece.empty()) out.emplace_back(piece);
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

std::string prefixCharacters(std::string_view s, std::size_t count) {
    std::size_t i = 0, chars = 0;
    for (; i < s.size() && chars < count; ++chars) tavro::utf8::decodeAt(s, i);
    return std::string(s.substr(0, i));
}

std::optional<double> parseDouble(std::string_view s) {
    if (s.empty() || tavro::trimmedAscii(s).size() != s.size()) return std::nullopt;  // white space around it
    const std::string copy(s);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Hexadecimal forms are not decimal numbers.
    for (char c : copy)
        if (c == 'x' || c == 'X') return std::nullopt;
    return v;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    const char* first = s.data();
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace vocalith::text
