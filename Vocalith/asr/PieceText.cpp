#include "asr/PieceText.hpp"

#include "tavro/Utf8.hpp"

namespace vocalith::PieceText {

bool isHorizontalSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

std::string replacingMarks(std::string_view text, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t hit = text.find(kWordMark, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(with);
        pos = hit + kWordMark.size();
    }
    return out;
}

}  // namespace

char32_t nextScalar(std::string_view text, std::size_t& pos) { return tavro::utf8::decodeAt(text, pos); }

std::string replacingWordMarks(std::string_view text) { return replacingMarks(text, " "); }
std::string removingWordMarks(std::string_view text) { return replacingMarks(text, ""); }

}  // namespace vocalith::PieceText
