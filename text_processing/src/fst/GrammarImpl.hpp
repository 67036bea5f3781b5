// The transducer inside a Grammar; included only by the engine's own sources.
#pragma once

#include <fst/vector-fst.h>

#include "fst/Grammar.hpp"

namespace text_processing::fst {

struct Grammar::Impl {
  ::fst::StdVectorFst machine;
};

}  // namespace text_processing::fst
