// English number words of the written-to-spoken classes, and the small digit readers they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en {

__extension__ typedef unsigned __int128 u128;

// One group of 0 to 1999 ("nineteen hundred ninety nine"); 0 gives the empty text.
std::string chunk_to_words(std::uint32_t n);
// Plain cardinal of a signed 64-bit value, never "and".
std::string number_to_words(std::int64_t n);
// Cardinal with "and" after the last "hundred". The scale words end at quintillion, so from
// 2 x 10^21 up there are no words and the digits are read one by one instead.
std::string number_to_words_and(u128 n);
// The ASCII digits of the text read one by one; everything else is skipped.
std::string spell_digits(std::string_view text);

// The ones words "zero" to "nineteen".
std::string_view ones_word(unsigned n);
// The word of one ASCII digit, or the empty text for any other character.
std::string_view digit_word(char c);

bool is_digit(char c);
bool is_letter(char c);
bool is_lower(char c);
bool is_upper(char c);
bool all_digits(std::string_view s);   // non-empty and only ASCII digits
bool all_letters(std::string_view s);  // non-empty and only ASCII letters

// Non-empty ASCII digits read as a value of the given width, or nothing on overflow.
std::optional<u128> parse_u128(std::string_view digits);
std::optional<std::int64_t> parse_i64(std::string_view digits);
std::optional<std::uint32_t> parse_u32(std::string_view digits);
// An optional "+" or "-" followed by ASCII digits, as a signed 64-bit value.
std::optional<std::int64_t> parse_signed_i64(std::string_view text);

std::string remove_char(std::string_view s, char c);
std::string lower_ascii(std::string_view s);
std::string upper_ascii(std::string_view s);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// Trailing ASCII spaces and other Unicode white space removed.
std::string_view trim_end(std::string_view s);

// Where the first hyphen or en dash between the ends of a range stands, and its width in bytes;
// npos when there is none.
struct Dash {
  std::size_t at = std::string_view::npos;
  std::size_t width = 1;
};
Dash find_dash(std::string_view s);

}  // namespace text_processing::tn::en
