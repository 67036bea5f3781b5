// What the walk and the loader of a grammar share: the classes of what a state can read next, the
// lookaheads built of them, and how an arc's output is written. Included only by the engine's own
// sources.
#pragma once

#include <cstdint>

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

// What follows a run of digits, in groups: the end of the text, white space, each mark that joins or
// divides numbers, the driver's two marks (pieces.hpp), ASCII letters, other ASCII and the rest.
inline constexpr int kFollowGroups = 14;
constexpr int follow_group(int symbol) {
  switch (symbol) {
    case kEnd: return 0;
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return 1;
    case '.': return 2;
    case ',': return 3;
    case ':': return 4;
    case '/': return 5;
    case '-': return 6;
    case '%': return 7;
    case '\'': return 8;
    case 0xFF: return 9;
    case 0xFE: return 10;
    default: break;
  }
  if ((symbol >= 'a' && symbol <= 'z') || (symbol >= 'A' && symbol <= 'Z')) return 11;
  return symbol < 0x80 ? 12 : 13;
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
