// Where the grammar driver may cut a text into pieces that are normalized on their own, and where a
// tagger may start a new token inside a run of characters without white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst::pieces {

// Placed by the driver where a tagger may start a new token without white space; never in valid
// UTF-8, so no text can write it. Every tagger reads it as a token boundary.
inline constexpr char kBoundary = '\xFF';
// Placed by the driver before a hyphen that joins a number to a word ("COVID-19", "2-for-1"): the
// taggers read the two bytes as a gap between words, so that such a hyphen is never a minus sign.
inline constexpr char kJoin = '\xFE';

// A piece no longer than this is cut at the next place where no rule can reach across; past the
// longest, it is cut at the best place found, so that one piece's cost stays bounded.
inline constexpr std::size_t kTargetBytes = 256;
inline constexpr std::size_t kLongestBytes = 1024;
// A rule reaches at most this many words (characters where words are not spaced) away from the
// digits or signs it reads.
inline constexpr std::size_t kReachWords = 3;
inline constexpr std::size_t kReachCharacters = 6;

struct Piece {
  std::size_t begin;
  std::size_t end;
  bool verbatim;  // one word longer than any rule reads: copied as it is
  // Continues the piece before without white space: a run of glued tokens longer than any rule
  // reads ("$1$1$1..."), cut before an amount's sign that follows the end of another token.
  bool glued;
};

// The pieces of the text in order, none empty and none with white space at its ends. `by_character`:
// the language does not space its words, so a piece may end between two characters.
std::vector<Piece> cut(std::string_view text, bool by_character);

// A punctuation mark or sign that stands apart from the words beside it.
bool separates(char32_t c);

// True when the white space between two pieces holds a line break, which the output keeps.
bool holds_line_break(std::string_view gap);

// The piece with kBoundary wherever a token may start without white space: beside the punctuation
// marks and signs that stand apart from words (between every two characters where words are not
// spaced), but never inside a run of digits and the marks that group or divide them ("1.000,50",
// "10:30", "3-1"), inside a word joined by hyphens ("Aix-en-Provence"), between a currency sign and
// the digits of its amount ("$5"), or before a hyphen or a decimal point that follows a letter or
// digit, where no sign or number can start. A hyphen between a number and a word is marked with
// kJoin instead.
std::string mark_boundaries(std::string_view piece, bool by_character);

}  // namespace text_processing::fst::pieces
