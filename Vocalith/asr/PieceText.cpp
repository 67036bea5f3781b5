#include "asr/PieceText.hpp"

#include "tavro/Utf8.hpp"

namespace vocalith::PieceText {

bool isHorizontalSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

template <class Pred>
std::string trimming(std::string_view text, Pred isSpace) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isSpace(nextScalar(text, next))) break;
        begin = next;
    }
    // Scan forward and remember the end of the last non-space scalar.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        char32_t c = nextScalar(text, pos);
        if (!isSpace(c)) end = pos;
    }
    return std::string(text.substr(begin, end - begin));
}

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

std::string trimmingHorizontalWhitespace(std::string_view text) { return trimming(text, isHorizontalSpace); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return trimming(text, [](char32_t c) { return isHorizontalSpace(c) || isLineBreak(c); });
}

}  // namespace vocalith::PieceText
