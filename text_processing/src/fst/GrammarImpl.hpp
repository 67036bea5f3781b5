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
  // For each state with arcs that read nothing: the bytes (in classes, see engine.cpp) that it can
  // read next, itself or after such arcs, and whether it can end there. The walk drops a path as soon
  // as it cannot read the next byte, rather than following it one state further.
  struct Lookahead {
    std::uint64_t bits[2];
  };
  std::vector<std::int32_t> lookahead_of;  // per state: its entry, or -1 when every arc reads a byte
  std::vector<Lookahead> lookahead;
};

namespace engine {
// Fills the lookahead of a machine that has passed its checks; called once, when it is loaded.
void prepare(Grammar::Impl& impl);
}  // namespace engine

}  // namespace text_processing::fst
