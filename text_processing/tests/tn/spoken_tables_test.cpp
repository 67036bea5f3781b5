// The English written-to-spoken tables, through the C interface: the grammar and the rule driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../tables/spoken_tables.hpp"
#include "text_processing.h"
#include "tn_driver.hpp"

namespace {

std::string owned(char* r) {
  std::unique_ptr<char, void (*)(char*)> held(r, tp_free_string);
  return held ? std::string(held.get()) : std::string("(null)");
}

}  // namespace

TEST(SpokenTables, GrammarAndRuleDriverReadEachClass) {
  for (const auto& cls : tp_test::english_spoken_classes()) {
    for (const auto& row : cls.rows) {
      EXPECT_EQ(owned(tp_tn_fst(row.written, "en")), row.grammar) << cls.name << ": " << row.written;
      const std::string rules = row.rules ? row.rules : row.grammar;
      EXPECT_EQ(owned(tp_tn_normalize_sentence(row.written)), rules) << cls.name << ": " << row.written;
      EXPECT_EQ(text_processing::tn_normalize_sentence_unscreened(row.written, 16), rules)
          << cls.name << ": " << row.written;
    }
  }
}
