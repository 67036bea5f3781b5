#include "tts/g2p/MandarinText.hpp"

#include "runtime/FileContents.hpp"
#include "runtime/StringUtils.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

bool isWhitespace(std::string_view character) {
    const std::u32string s = StringUtils::scalars(character);
    if (s.empty()) return false;
    for (char32_t c : s)
        if (!isLineBreak(c) && !u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
    return true;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    const std::string contents = readFileContents(path);
    return std::vector<std::uint8_t>(contents.begin(), contents.end());
}

}  // namespace vocalith::mandarintext
