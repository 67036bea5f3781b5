// What the walk and the loader of a grammar share: the classes of what a state can read next, the
// lookaheads built of them, and how an arc's output is written. Included only by the engine's own
// sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fst/GrammarImpl.hpp"

namespace text_processing::fst::engine::codes {

using StateId = std::int32_t;
using Arc = Grammar::Impl::Arc;
using State = Grammar::Impl::State;

// What a state can read next, in 121 classes: each printable ASCII byte on its own, control bytes
// by fours, other bytes by eights (0xFF, the driver's boundary mark, shares its class only with bytes
// that UTF-8 never holds), and the end of the text.
inline constexpr int kEnd = 256;
constexpr int lookahead_class(int symbol) {
  if (symbol == kEnd) return 120;
  if (symbol < 0x20) return symbol >> 2;
  if (symbol < 0x80) return symbol - 0x18;
  return 104 + ((symbol - 0x80) >> 3);
}
// A class of one byte (or the end) needs no second look at the arcs.
constexpr bool exact_class(int symbol) { return symbol >= 0x20 && (symbol < 0x80 || symbol == kEnd); }
// The spare bit past the classes marks a state with arcs that read nothing.
inline constexpr int kReadsNothingBit = 127;

using Lookahead = Grammar::Impl::Lookahead;

inline constexpr std::uint32_t kConsecutive = std::uint32_t{1} << 31;

// A lookahead's digit counts: bit n for a run of n digits, bit kManyDigits for that many or more.
inline constexpr unsigned kManyDigits = 63;
constexpr bool is_digit_byte(int b) { return b >= '0' && b <= '9'; }

// What follows a run of digits, in groups. A mark that groups, joins or divides numbers (white
// space, a wide space, . , : / - ') is told apart by how many digits follow it: none, one, two,
// three, or four and more; so "612 345" and "612 km" part at the first digit, not after the space.
// After a space, one to three digits are told apart further by what follows them (kAfterClasses),
// so that "612 345 678," and "612 345," part there too. The rest: the end of the text, %, the
// driver's two marks (pieces.hpp), ASCII letters, other ASCII and other bytes.
inline constexpr int kSingleGroups = 7;
inline constexpr int kFollowMarks = 8;
inline constexpr int kWideSpace = kFollowMarks - 1;  // the mark of every wide space (kWideSpaces)
inline constexpr int kMarkCounts = 5;
// What follows the digits after a space: the end of a token (the end of the text or a driver's
// mark), another space, or anything else.
inline constexpr int kAfterClasses = 3;
constexpr bool is_space_mark(int mark) { return mark == 0 || mark == kWideSpace; }
constexpr int groups_of_mark(int mark) { return is_space_mark(mark) ? 2 + (kMarkCounts - 2) * kAfterClasses : kMarkCounts; }
constexpr int first_group_of_mark(int mark) {
  int g = kSingleGroups;
  for (int k = 0; k < mark; ++k) g += groups_of_mark(k);
  return g;
}
inline constexpr int kFollowGroups = first_group_of_mark(kFollowMarks);
constexpr int single_group(int symbol) {
  switch (symbol) {
    case kEnd: return 0;
    case '%': return 1;
    case 0xFF: return 2;
    case 0xFE: return 3;
    default: break;
  }
  if ((symbol >= 'a' && symbol <= 'z') || (symbol >= 'A' && symbol <= 'Z')) return 4;
  return symbol < 0x80 ? 5 : 6;
}
// The mark an ASCII byte is, or -1.
constexpr int ascii_mark(int symbol) {
  switch (symbol) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return 0;
    case '.': return 1;
    case ',': return 2;
    case ':': return 3;
    case '/': return 4;
    case '-': return 5;
    case '\'': return 6;
    default: return -1;
  }
}
// For a space mark: none or kMarkCounts - 1 digits and more first, then by count and what follows.
constexpr int mark_group(int mark, unsigned digits_after, int after) {
  const unsigned m = digits_after < kMarkCounts - 1 ? digits_after : kMarkCounts - 1;
  const int first = first_group_of_mark(mark);
  if (!is_space_mark(mark)) return first + static_cast<int>(m);
  if (m == 0) return first;
  if (m == kMarkCounts - 1) return first + 1;
  return first + 2 + static_cast<int>(m - 1) * kAfterClasses + after;
}
// Whether a state whose counts of digits (then anything) are `counts` can read `digits_after`
// digits, the last count standing for that many or more.
constexpr bool reads_digits_after(std::uint64_t counts, unsigned digits_after) {
  return digits_after < kMarkCounts - 1 ? ((counts >> digits_after) & 1) != 0 : (counts >> (kMarkCounts - 1)) != 0;
}
// Whether the class of what follows the digits after a mark is told apart.
constexpr bool after_counts(int mark, unsigned digits_after) {
  return is_space_mark(mark) && digits_after > 0 && digits_after < kMarkCounts - 1;
}

// The white space characters of more than one byte (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
inline constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};
constexpr std::size_t longest_wide_space() {
  std::size_t n = 0;
  for (std::string_view w : kWideSpaces) n = w.size() > n ? w.size() : n;
  return n;
}
inline constexpr std::size_t kLongestMark = longest_wide_space();
// The length of the wide space `text` holds at `at`, or 0.
inline std::size_t wide_space_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead != 0xC2 && (lead < 0xE1 || lead > 0xE3)) return 0;
  const std::size_t left = text.size() - at;
  const char* p = text.data() + at;
  for (std::string_view w : kWideSpaces) {
    if (w.size() <= left && w[0] == p[0] && w[1] == p[1] && (w.size() == 2 || w[2] == p[2])) return w.size();
  }
  return 0;
}

// The mark at `at` and how many bytes it takes; a length of 0 where there is none.
struct MarkAt {
  int mark;
  std::size_t length;
};
inline MarkAt mark_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {-1, 0};
  const auto b = static_cast<unsigned char>(text[at]);
  if (const int mark = ascii_mark(b); mark >= 0) return {mark, 1};
  const std::size_t wide = b < 0x80 ? 0 : wide_space_at(text, at);
  return {wide > 0 ? kWideSpace : -1, wide};
}

// What follows the digits after a mark, at `at` (kAfterClasses).
inline int after_class(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto b = static_cast<unsigned char>(text[at]);
  if (b == 0xFF || b == 0xFE) return 0;
  const MarkAt m = mark_at(text, at);
  return m.length > 0 && is_space_mark(m.mark) ? 1 : 2;
}

// The group of what follows a run of digits that ends at `at` (its first byte that is no digit).
inline int follow_group(std::string_view text, std::size_t at) {
  if (at >= text.size()) return single_group(kEnd);
  const MarkAt m = mark_at(text, at);
  if (m.length == 0) return single_group(static_cast<unsigned char>(text[at]));
  const std::size_t after = at + m.length;
  unsigned digits = 0;
  while (digits < kMarkCounts - 1 && after + digits < text.size() && is_digit_byte(static_cast<unsigned char>(text[after + digits])))
    ++digits;
  return mark_group(m.mark, digits, after_counts(m.mark, digits) ? after_class(text, after + digits) : 0);
}
// Whether a group is that of a mark with digits after it: the number's groups go on past the run.
constexpr bool groups_go_on(int group) {
  if (group < kSingleGroups) return false;
  for (int mark = 0; mark < kFollowMarks; ++mark) {
    if (group == first_group_of_mark(mark)) return false;  // no digits after the mark
  }
  return true;
}
// How far past a run's end its group looks: a mark, the digits after it and what follows them.
inline constexpr std::size_t kFollowReach = kLongestMark + (kMarkCounts - 2) + kLongestMark;

// A number's groups of digits: its runs of digits and each mark between two of them. Paths are
// judged too by what follows the last group, by the kind of marks between them (kSpanKinds): only
// ASCII white space, only wide spaces, or any.
inline constexpr int kSpanKinds = 3;
static_assert(sizeof(Lookahead::spans) / sizeof(std::uint64_t) == kSpanKinds, "a lookahead holds a span for each kind");
struct Span {
  std::size_t end;  // where the last run ends
  int kind;
};
// Where each mark between its runs ends goes into `marks`, with the bytes of marks up to there.
struct SpanMark {
  std::uint32_t end;
  std::uint32_t bytes;
};
inline Span span_from(std::string_view text, std::size_t at, std::vector<SpanMark>& marks) {
  marks.clear();
  std::uint32_t bytes = 0;
  bool ascii = false, wide = false, other = false;
  for (;;) {
    while (at < text.size() && is_digit_byte(static_cast<unsigned char>(text[at]))) ++at;
    const MarkAt m = mark_at(text, at);
    if (m.length == 0 || at + m.length >= text.size() || !is_digit_byte(static_cast<unsigned char>(text[at + m.length]))) break;
    (m.mark == 0 ? ascii : m.mark == kWideSpace ? wide : other) = true;
    at += m.length;
    bytes += static_cast<std::uint32_t>(m.length);
    marks.push_back({static_cast<std::uint32_t>(at), bytes});
  }
  return {at, other || (ascii && wide) ? 2 : wide ? 1 : 0};
}

// The counts of digits in a row that a state can read, from those of the state one digit on.
constexpr std::uint64_t one_digit_more(std::uint64_t counts) {
  return (counts << 1) | (counts & (std::uint64_t{1} << kManyDigits));
}


// An arc's output of more than one byte: kFirstOutput + its number.
inline constexpr std::int32_t kFirstOutput = 0x200;

inline void add_class(Lookahead& l, int symbol) {
  const int c = lookahead_class(symbol);
  l.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
}

inline void add_byte(Lookahead& l, int byte) { l.bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63); }

// The classes alone, while lookaheads are gathered from state to state at load.
struct Classes {
  std::uint64_t bits[2];
};

template <class To, class From>
void add_all(To& l, const From& o) {
  l.bits[0] |= o.bits[0];
  l.bits[1] |= o.bits[1];
}


}  // namespace text_processing::fst::engine::codes
