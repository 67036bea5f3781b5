#include "itn/en/punctuation.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"

#include "table.hpp"

namespace en = text_processing::itn::en;
using tp_test::declines;

TEST(Whitelist, ClassTable) {
  tp_test::expect_table(en::whitelist::parse, {
                                                  {"doctor smith", "dr. smith"},
                                                  {"Doctor Smith", "Dr. Smith"},
                                                  {"the s and p five hundred index", "the S&P 500 index"},
                                                  {"r t x", "RTX"},
                                                  {"R T X", "RTX"},
                                                  {"an r t x card", declines},
                                                  {"misses the bus", "mrs. the bus"},
                                                  {"mister and misses smith", "mr. and mrs. smith"},
                                                  {"For example this", "E.g. this"},
                                                  {"Seven eleven", "7-eleven"},
                                                  {"p c i e x eight", "PCIe x8"},
                                                  {"cat five e", "CAT5e"},
                                                  {"c u d n n", "cuDNN"},
                                                  {"l g a eleven fifty socket", "LGA 1150 socket"},
                                                  {"saint louis", "st. louis"},
                                                  {"Missus Jones", "Mrs. Jones"},
                                                  {"professor green", declines},  // no shorter form is listed
                                                  {"missus and mister cole", "mrs. and mr. cole"},
                                                  // Whole words only: never inside a longer word.
                                                  {"saints", declines},
                                                  {"doctors", declines},
                                                  {"the doctors and saints", declines},
                                                  {"doctorate", declines},
                                                  {"professors", declines},
                                                  {"hello", declines},
                                              });
}

TEST(Whitelist, RewriteReportsTheChangedBytes) {
  auto r = en::whitelist::rewrite("Doctor Smith has");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "Dr. Smith has");
  EXPECT_EQ(r->begin, 0u);
  EXPECT_EQ(r->end, 6u);
  r = en::whitelist::rewrite("ask mister and misses smith");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "ask mr. and mrs. smith");
  EXPECT_EQ(r->begin, 4u);
  EXPECT_EQ(r->end, 21u);  // through "misses" in the original span
}

TEST(Punctuation, ClassTable) {
  tp_test::expect_table(en::punctuation::parse, {
                                                    {"question mark", "?"},
                                                    {"Question Mark", "?"},
                                                    {"a question mark", declines},
                                                    {"dot", "."},
                                                    {"slash", "/"},
                                                    {"back slash", "\\"},
                                                    {"double quote", "\""},
                                                    {"pipe", "|"},
                                                    {"ellipsis", "..."},
                                                    {"exclamation point", "!"},
                                                    {"comma", ","},
                                                    {"hello", declines},
                                                });
}

TEST(Word, ClassTable) {
  tp_test::expect_table(en::word::parse, {
                                             {"b twelve", "b12"},
                                             {"A B five", "AB5"},
                                             {"five.", "5 ."},
                                             {"twenty one?", "21 ?"},
                                             {"b", declines},
                                             {"bb twelve", declines},
                                             {".", declines},
                                             {"hello.", declines},
                                         });
}
