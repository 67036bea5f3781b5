// Dictated prose as a recognizer writes it (cased and punctuated) through the sentence driver:
// numbers, ordinals, titles and the words around them follow the rules careful writers follow. One
// table of ordinary sentences that must come out as they went in, one of sentences that must change.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "itn_driver.hpp"
#include "tables/sentence_tables.hpp"

namespace {

using tp_test::kProseChanged;
using tp_test::kProseUnchanged;

std::string dictated(const std::string& s) { return text_processing::normalize_sentence_inner(s, 16, false, false); }

}  // namespace

TEST(DictatedProse, OrdinarySentencesComeOutUnchanged) {
  std::size_t passed = 0;
  for (const char* s : kProseUnchanged) {
    const std::string got = dictated(s);
    EXPECT_EQ(got, s);
    passed += got == s;
  }
  EXPECT_GE(std::size(kProseUnchanged), 200u);
  std::printf("unchanged table: %zu of %zu sentences pass\n", passed, std::size(kProseUnchanged));
}

TEST(DictatedProse, NumbersInTheirConstructionsAreWrittenAsFigures) {
  std::size_t passed = 0;
  for (const auto& [spoken, written] : kProseChanged) {
    const std::string got = dictated(spoken);
    EXPECT_EQ(got, written) << spoken;
    passed += got == written;
  }
  std::printf("must-change table: %zu of %zu sentences pass\n", passed, std::size(kProseChanged));
}

