// The transducer inside a Grammar; included only by the engine's own sources.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <fst/fst.h>

#include "fst/Grammar.hpp"

namespace text_processing::fst {

// Sorted by input label and checked: every arc's next state exists. Bundled grammars are flat
// "const" machines read straight from the inflated image; other images are read as "vector" ones.
struct Grammar::Impl {
  std::unique_ptr<const ::fst::StdFst> machine;
  // For each state: the bytes (in classes, see engine.cpp) that it can read next, itself or after
  // arcs that read nothing, and whether it can end there. The walk drops a path as soon as it cannot
  // read the next byte, rather than following it one state further.
  struct Lookahead {
    std::uint64_t bits[2];
  };
  // What the walk needs of a state, in one place: read once at load, so that no arc iterator runs
  // per byte and a state costs one cache line. `arcs` points into the machine's own arc array,
  // past any arc whose label no byte can match; arcs that read nothing come first.
  struct State {
    Lookahead ahead;
    const ::fst::StdArc* arcs;
    std::uint32_t narcs;
    float final;  // infinity where the state is not final
  };
  std::vector<State> states;
};

namespace engine {
// Fills the states of a machine that has passed its checks; called once, when it is loaded.
void prepare(Grammar::Impl& impl);
}  // namespace engine

}  // namespace text_processing::fst
