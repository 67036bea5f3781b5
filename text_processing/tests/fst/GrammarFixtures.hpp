// Tiny grammars for the engine and driver tests, built with the grammar builder's own rules and
// loaded through the library's real loader. Built as C++17 like everything over the transducer library.
#pragma once

#include <memory>
#include <string>

#include "Rules.hpp"
#include "fst/grammar.hpp"

namespace text_processing::fst::testing {

inline std::unique_ptr<const Grammar> load(const grammars::Rule& r) {
  const std::string gz = grammars::to_gz(r, "test.fst");
  return load_gz(reinterpret_cast<const std::uint8_t*>(gz.data()), gz.size());
}

}  // namespace text_processing::fst::testing
