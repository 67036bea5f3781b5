// What the walk and the loader of a grammar share: the classes of what a state can read next, the
// lookaheads built of them (with what follows runs of digits, digit_groups.hpp), and how an arc's
// output is written. Included only by the engine's own sources.
#pragma once

#include <cstdint>

#include "fst/digit_groups.hpp"
#include "fst/grammar_impl.hpp"

namespace text_processing::fst::engine::codes {

using StateId = std::int32_t;
using Arc = Grammar::Impl::Arc;
using State = Grammar::Impl::State;

// What a state can read next, in 121 classes: each printable ASCII byte on its own, control bytes
// by fours, other bytes by eights (0xFF, the driver's boundary mark, shares its class only with bytes
// that UTF-8 never holds), and the end of the text.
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

static_assert(sizeof(Lookahead::spans) / sizeof(std::uint64_t) == kSpanKinds, "a lookahead holds a span for each kind");

// An arc's output of more than one byte: kFirstOutput + its number.
inline constexpr std::int32_t kFirstOutput = 0x200;

inline void add_class(Lookahead& lookahead, int symbol) {
  const int c = lookahead_class(symbol);
  lookahead.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
}

inline void add_byte(Lookahead& lookahead, int byte) { lookahead.bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63); }

// The classes alone, while lookaheads are gathered from state to state at load.
struct Classes {
  std::uint64_t bits[2];
};

template <class To, class From>
void add_all(To& to, const From& from) {
  to.bits[0] |= from.bits[0];
  to.bits[1] |= from.bits[1];
}

}  // namespace text_processing::fst::engine::codes
