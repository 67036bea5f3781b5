// What follows a run of digits in a text, told apart in groups, and a number's groups of digits:
// read alike by the loader, which gathers for each grammar state what it can read after a run,
// and by the walk, which asks it of the text ahead. Included only by the engine's own sources;
// built as C++17 too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace text_processing::fst::engine::codes {

// A set of numbers below 64 in one word: the counts of digits a state can read in a row, or the
// groups of what it can read after them.
class Bits64 {
 public:
  constexpr Bits64() = default;
  constexpr explicit Bits64(std::uint64_t word) : word_(word) {}
  static constexpr Bits64 of(unsigned n) { return Bits64(std::uint64_t{1} << n); }
  // Every number below n.
  static constexpr Bits64 below(unsigned n) {
    return Bits64(n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
  }
  static constexpr Bits64 all() { return Bits64(~std::uint64_t{0}); }

  constexpr std::uint64_t word() const { return word_; }
  constexpr bool empty() const { return word_ == 0; }
  constexpr bool has(unsigned n) const { return ((word_ >> n) & 1) != 0; }
  // Whether it holds n or any number above it.
  constexpr bool has_from(unsigned n) const { return (word_ >> n) != 0; }
  constexpr Bits64& add(unsigned n) { return *this |= of(n); }

  constexpr Bits64& operator|=(Bits64 o) {
    word_ |= o.word_;
    return *this;
  }
  constexpr Bits64 operator|(Bits64 o) const { return Bits64(word_ | o.word_); }
  constexpr Bits64 operator&(Bits64 o) const { return Bits64(word_ & o.word_); }
  constexpr bool operator==(Bits64 o) const { return word_ == o.word_; }
  constexpr bool operator!=(Bits64 o) const { return word_ != o.word_; }

  // Each number it holds, the least first.
  template <class Each>
  void each(Each each) const {
    for (std::uint64_t w = word_; w != 0; w &= w - 1) each(static_cast<unsigned>(__builtin_ctzll(w)));
  }

 private:
  std::uint64_t word_ = 0;
};

// The end of the text, read after its last byte.
inline constexpr int kEnd = 256;

// Counts of digits in a row: bit n for a run of n digits, bit kManyDigits for that many or more.
inline constexpr unsigned kManyDigits = 63;
constexpr bool is_digit_byte(int b) { return b >= '0' && b <= '9'; }

// The counts of digits in a row that a state can read, from those of the state one digit on.
constexpr Bits64 one_digit_more(Bits64 counts) {
  return Bits64(counts.word() << 1) | (counts & Bits64::of(kManyDigits));
}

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
constexpr int groups_of_mark(int mark) {
  return is_space_mark(mark) ? 2 + (kMarkCounts - 2) * kAfterClasses : kMarkCounts;
}
constexpr int first_group_of_mark(int mark) {
  int group = kSingleGroups;
  for (int before = 0; before < mark; ++before) group += groups_of_mark(before);
  return group;
}
inline constexpr int kFollowGroups = first_group_of_mark(kFollowMarks);
static_assert(kFollowGroups <= 64, "a state's groups are one Bits64");
constexpr int single_group(int symbol) {
  switch (symbol) {
    case kEnd:
      return 0;
    case '%':
      return 1;
    case 0xFF:
      return 2;
    case 0xFE:
      return 3;
    default:
      break;
  }
  if ((symbol >= 'a' && symbol <= 'z') || (symbol >= 'A' && symbol <= 'Z')) return 4;
  return symbol < 0x80 ? 5 : 6;
}
// The mark an ASCII byte is, or -1.
constexpr int ascii_mark(int symbol) {
  switch (symbol) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 0;
    case '.':
      return 1;
    case ',':
      return 2;
    case ':':
      return 3;
    case '/':
      return 4;
    case '-':
      return 5;
    case '\'':
      return 6;
    default:
      return -1;
  }
}
// For a space mark: none or kMarkCounts - 1 digits and more first, then by count and what follows.
constexpr int mark_group(int mark, unsigned digits_after, int after) {
  const unsigned counted = digits_after < kMarkCounts - 1 ? digits_after : kMarkCounts - 1;
  const int first = first_group_of_mark(mark);
  if (!is_space_mark(mark)) return first + static_cast<int>(counted);
  if (counted == 0) return first;
  if (counted == kMarkCounts - 1) return first + 1;
  return first + 2 + static_cast<int>(counted - 1) * kAfterClasses + after;
}
// Whether a state whose counts of digits (then anything) are `counts` can read `digits_after`
// digits, the last count standing for that many or more.
constexpr bool reads_digits_after(Bits64 counts, unsigned digits_after) {
  return digits_after < kMarkCounts - 1 ? counts.has(digits_after) : counts.has_from(kMarkCounts - 1);
}
// Whether the class of what follows the digits after a mark is told apart.
constexpr bool after_counts(int mark, unsigned digits_after) {
  return is_space_mark(mark) && digits_after > 0 && digits_after < kMarkCounts - 1;
}

// The white space characters of more than one byte (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
inline constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
constexpr std::size_t longest_wide_space() {
  std::size_t longest = 0;
  for (std::string_view space : kWideSpaces) longest = space.size() > longest ? space.size() : longest;
  return longest;
}
inline constexpr std::size_t kLongestMark = longest_wide_space();
// The length of the wide space `text` holds at `at`, or 0.
inline std::size_t wide_space_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead != 0xC2 && (lead < 0xE1 || lead > 0xE3)) return 0;
  const std::size_t left = text.size() - at;
  const char* here = text.data() + at;
  for (std::string_view space : kWideSpaces) {
    if (space.size() <= left && space[0] == here[0] && space[1] == here[1] &&
        (space.size() == 2 || space[2] == here[2]))
      return space.size();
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
  const auto byte = static_cast<unsigned char>(text[at]);
  if (const int mark = ascii_mark(byte); mark >= 0) return {mark, 1};
  const std::size_t wide = byte < 0x80 ? 0 : wide_space_at(text, at);
  return {wide > 0 ? kWideSpace : -1, wide};
}

// What follows the digits after a mark, at `at` (kAfterClasses).
inline int after_class(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == 0xFF || byte == 0xFE) return 0;
  const MarkAt found = mark_at(text, at);
  return found.length > 0 && is_space_mark(found.mark) ? 1 : 2;
}

// The group of what follows a run of digits that ends at `at` (its first byte that is no digit).
inline int follow_group(std::string_view text, std::size_t at) {
  if (at >= text.size()) return single_group(kEnd);
  const MarkAt found = mark_at(text, at);
  if (found.length == 0) return single_group(static_cast<unsigned char>(text[at]));
  const std::size_t after = at + found.length;
  unsigned digits = 0;
  while (digits < kMarkCounts - 1 && after + digits < text.size() &&
         is_digit_byte(static_cast<unsigned char>(text[after + digits])))
    ++digits;
  return mark_group(found.mark, digits, after_counts(found.mark, digits) ? after_class(text, after + digits) : 0);
}
// Whether a group is that of a mark with digits after it: the number's groups go on past the run.
constexpr bool groups_go_on(int group) {
  if (group < kSingleGroups) return false;
  for (int mark = 0; mark < kFollowMarks; ++mark) {
    if (group == first_group_of_mark(mark)) return false;  // no digits after the mark
  }
  return true;
}
// The groups that end a number: those of no mark, and those of a mark with no digits after it.
constexpr Bits64 groups_that_end() {
  Bits64 groups = Bits64::below(kSingleGroups);
  for (int mark = 0; mark < kFollowMarks; ++mark) groups.add(static_cast<unsigned>(mark_group(mark, 0, 0)));
  return groups;
}
// How far past a run's end its group looks: a mark, the digits after it and what follows them.
inline constexpr std::size_t kFollowReach = kLongestMark + (kMarkCounts - 2) + kLongestMark;

// A number's groups of digits: its runs of digits and each mark between two of them. Paths are
// judged too by what follows the last group, by the kind of marks between them (kSpanKinds): only
// ASCII white space, only wide spaces, or any.
inline constexpr int kSpanKinds = 3;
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
    const MarkAt found = mark_at(text, at);
    if (found.length == 0 || at + found.length >= text.size() ||
        !is_digit_byte(static_cast<unsigned char>(text[at + found.length])))
      break;
    (found.mark == 0 ? ascii : found.mark == kWideSpace ? wide : other) = true;
    at += found.length;
    bytes += static_cast<std::uint32_t>(found.length);
    marks.push_back({static_cast<std::uint32_t>(at), bytes});
  }
  return {at, other || (ascii && wide) ? 2 : wide ? 1 : 0};
}

}  // namespace text_processing::fst::engine::codes
