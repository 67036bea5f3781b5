// Sentence tables of the grammar normalizer: each row is a sentence and what a careful reader of the
// language says for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text_processing.h"

namespace tp_test {

inline std::string spoken(const char* input, const char* lang) {
  std::unique_ptr<char, void (*)(char*)> r(tp_tn_fst(input, lang), tp_free_string);
  return r ? std::string(r.get()) : std::string("(null)");
}

inline void expect_spoken(const char* lang, const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [input, expected] : cases) EXPECT_EQ(spoken(input, lang), expected) << lang << ": " << input;
}

}  // namespace tp_test
