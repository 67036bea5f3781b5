// What each state of a grammar being loaded can read after a run of digits (digit_groups.hpp), so
// that the walk drops the paths that cannot read the run ahead of them and what follows it.
// Included only by the loader's sources.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fst/built_states.hpp"
#include "fst/digit_groups.hpp"

namespace text_processing::fst::engine {

// For each state, the number of its entry in `table`: kFollowGroups words, one per group of what
// may follow a run of digits, each the counts of digits in a row the state can read (through arcs
// that read nothing too) and then read what the group stands for, or end. And each state's spans
// and counts of digits in them (Grammar::Impl::Lookahead).
struct DigitFollows {
  std::vector<std::uint32_t> entry_of;
  std::vector<std::uint64_t> table;
  std::vector<std::array<std::uint64_t, codes::kSpanKinds>> spans;
  std::vector<std::array<std::uint64_t, codes::kSpanKinds>> span_digits;
};

DigitFollows digit_follows(const BuiltStates& states);

}  // namespace text_processing::fst::engine
