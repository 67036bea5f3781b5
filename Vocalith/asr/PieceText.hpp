#pragma once
// Text helpers for SentencePiece pieces (UTF-8).
#include <cstdint>
#include <string>
#include <string_view>

namespace vocalith::PieceText {

// The word-boundary mark U+2581 in UTF-8.
inline constexpr std::string_view kWordMark = "\u2581";

// Spaces, tabs and the other space separators; no line breaks.
bool isHorizontalSpace(char32_t c);

// Every word mark U+2581 replaced by a space.
std::string replacingWordMarks(std::string_view text);
// Every word mark removed.
std::string removingWordMarks(std::string_view text);

// The next Unicode scalar of a UTF-8 text from `pos` (advanced past it); an invalid byte reads as
// U+FFFD and advances by one.
char32_t nextScalar(std::string_view text, std::size_t& pos);

}  // namespace vocalith::PieceText
