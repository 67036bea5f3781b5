#include "tavro/LogText.hpp"

namespace tavro {

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachEscapedPiece(text, [&](std::string_view piece) { out.append(piece); });
    return out;
}

void appendLogEscape(std::string& out, char32_t c) {
    char buffer[16];
    out.append(detail::escapeOf(c, false, buffer));
}

}  // namespace tavro
