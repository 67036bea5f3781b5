#include "tts/g2p/MandarinText.hpp"

#include "runtime/StringUtils.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vocalith::mandarintext {

std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

namespace {
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
}  // namespace

bool isBlank(char32_t c) { return !isLineBreak(c) && u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isWhitespace(std::string_view character) {
    const std::u32string s = StringUtils::scalars(character);
    if (s.empty()) return false;
    for (char32_t c : s)
        if (!isLineBreak(c) && !u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
    return true;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (in && std::filesystem::is_directory(path))
        throw std::filesystem::filesystem_error("cannot read a folder as a file", path,
                                                std::make_error_code(std::errc::is_a_directory));
    if (!in) {
        const int code = errno ? errno : ENOENT;
        throw std::filesystem::filesystem_error("cannot open file", path, std::error_code(code, std::generic_category()));
    }
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

}  // namespace vocalith::mandarintext
