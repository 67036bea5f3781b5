// The states of a grammar as the loader lays them out, by their number. Included only by the
// loader's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fst/engine_codes.hpp"
#include "fst/grammar_impl.hpp"

namespace text_processing::fst::engine {

// Each state's head and arcs in the cells, found by the place of its head.
struct BuiltStates {
  Grammar::Impl::Cell* cells;
  const std::vector<std::uint32_t>& place;

  std::size_t size() const { return place.size(); }
  codes::State& head(std::size_t s) const { return cells[place[s]].state; }
  codes::Arc* arcs(std::size_t s) const { return &cells[place[s] + 1].arc; }
  std::size_t reads_nothing_arcs(std::size_t s) const { return head(s).neps & ~codes::kConsecutive; }
  bool reads_nothing(std::size_t s) const { return reads_nothing_arcs(s) != 0; }
  bool is_final(std::size_t s) const { return !(head(s).final == std::numeric_limits<float>::infinity()); }
  // What the state reads on its own arcs, and the end where it is final.
  codes::Lookahead own(std::size_t s) const {
    codes::Lookahead lookahead{{0, 0}, {0, 0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, 0};
    const codes::Arc* arc = arcs(s);
    for (std::size_t k = reads_nothing_arcs(s); k < head(s).narcs; ++k) {
      codes::add_class(lookahead, arc[k].ilabel);
      codes::add_byte(lookahead, arc[k].ilabel);
    }
    if (is_final(s)) codes::add_class(lookahead, codes::kEnd);
    return lookahead;
  }
};

}  // namespace text_processing::fst::engine
