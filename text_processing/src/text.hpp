// UTF-8 text helpers shared by the drivers and every rule class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::text {

bool is_valid_utf8(std::string_view s);

// A set of bytes kept as two rows of sixteen by a byte's low half, the first for bytes below 0x80:
// byte b is bit (b >> 4) & 7 of entry (b & 15) + (b >> 7) * 16, so that a run of text is looked up
// many bytes at a time.
struct ByteSet {
  alignas(32) std::array<std::uint8_t, 32> rows{};
  static ByteSet all() {
    ByteSet s;
    s.rows.fill(0xFF);
    return s;
  }
  void add(unsigned char b) { rows[(b & 15u) | ((b >> 3) & 16u)] |= static_cast<std::uint8_t>(1u << ((b >> 4) & 7u)); }
  bool has(unsigned char b) const { return ((rows[(b & 15u) | ((b >> 3) & 16u)] >> ((b >> 4) & 7u)) & 1u) != 0; }
  ByteSet& operator&=(const ByteSet& o) {
    // A word at a time: byte by byte costs the walk more than the run it finds.
    for (std::size_t k = 0; k < rows.size(); k += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, rows.data() + k, 8);
      std::memcpy(&b, o.rows.data() + k, 8);
      a &= b;
      std::memcpy(rows.data() + k, &a, 8);
    }
    return *this;
  }
  ByteSet& operator|=(const ByteSet& o) {
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] |= o.rows[k];
    return *this;
  }
};

// Where the run of bytes of the set that begins at `from` ends.
std::size_t span_of(const ByteSet& set, std::string_view s, std::size_t from);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t cp);

// Decodes the code point at byte `position` of valid UTF-8 and moves `position` past it.
char32_t next_code_point(std::string_view utf8, std::size_t& position);
char32_t first_code_point(std::string_view s);  // 0 for an empty text
// Whether the byte continues a character begun before it.
bool is_continuation_byte(char byte);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);
char32_t last_code_point(std::string_view s);  // 0 for an empty text

std::string_view trim_edges(std::string_view s);
// Most texts that the classes trim begin and end with a visible ASCII character: those come back
// as they are, without a call.
inline std::string_view trim(std::string_view s) {
  auto visible = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return trim_edges(s);
}
std::string_view trim_start(std::string_view s);
std::vector<std::string_view> split_white_space(std::string_view s);
// The next word of `s` from `at`, apart at white space and each comma a word of its own, read in
// place; `at` moves past it. Empty at the end of `s`.
std::string_view next_word_or_comma(std::string_view s, std::size_t& at);
std::size_t count_words(std::string_view s);
bool has_white_space(std::string_view s);

// Full Unicode lower-casing; ASCII text takes a fast path.
std::string to_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool is_ascii(std::string_view s);

bool is_upper_letter(char32_t cp);
bool is_letter(char32_t cp);
bool is_alnum(char32_t cp);
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_all_ascii_letters(std::string_view s);

bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
// First position of needle in hay comparing ASCII letters without case, or npos.
std::size_t find_ignore_ascii_case(std::string_view hay, std::string_view needle, std::size_t from = 0);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);

inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to,
                 std::string_view sep = " ");
inline std::string join(const std::vector<std::string_view>& words, std::size_t from = 0) {
  return join(words, from, words.size());
}

// Removes the suffix from the end of s as often as it repeats.
std::string_view strip_suffix_all(std::string_view s, std::string_view suffix);
std::string_view strip_prefix_all(std::string_view s, std::string_view prefix);

// True when lower-casing keeps the byte length of every character of s, so that byte positions
// found in the lower-case copy are valid in s.
bool same_layout_when_lowered(std::string_view s);

// The bytes [size - from_end_begin, size - from_end_end) of the typed text, where the same range
// of its lower-case copy is `lower_part`. Lower-casing can change byte lengths outside ASCII, so the
// typed bytes are used only when they lower-case to that range; otherwise the lower-case range is.
std::string typed_tail(std::string_view typed, std::string_view lower, std::size_t from_end_begin,
                       std::size_t from_end_end = 0);

}  // namespace text_processing::text
