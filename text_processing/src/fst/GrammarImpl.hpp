// The transducer inside a Grammar; included only by the engine's own sources.
#pragma once

#include <memory>

#include <fst/fst.h>

#include "fst/Grammar.hpp"

namespace text_processing::fst {

// Sorted by input label and checked: every arc's next state exists. Bundled grammars are flat
// "const" machines read straight from the inflated image; other images are read as "vector" ones.
struct Grammar::Impl {
  std::unique_ptr<const ::fst::StdFst> machine;
};

}  // namespace text_processing::fst
