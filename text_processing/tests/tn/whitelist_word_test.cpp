#include <gtest/gtest.h>

#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnWhitelist, Table) {
  EXPECT_EQ(en::whitelist::WHITELIST().size(), 56U);
  expect_table(en::whitelist::parse, {
                                         {"Dr.", "doctor"},
                                         {"Dr", "doctor"},
                                         {"dept.", "department"},
                                         {"Thurs.", "Thursday"},
                                         {"yrs.", "years"},
                                         {"Fri", declines},
                                         {"Mr.", "mister"},
                                         {"Mr", "mister"},
                                         {"e.g.", "for example"},
                                         {"401(k)", "four oh one k"},
                                         {"tv", "TV"},
                                         {" etc. ", "et cetera"},
                                         {"U.S.", "US"},
                                         {"U.S.A.", "USA"},
                                         {"J. R. R.", "JRR"},
                                         {"U.S", "US"},
                                         {"U. S.", "US"},
                                         {"U..S", "US"},
                                         {"E.G.", "EG"},
                                         {"dr.", declines},
                                         {"TV", declines},
                                         {"Prof", declines},
                                         {"A.", declines},
                                         {"U.s.", declines},
                                         {"Ph.D.", declines},
                                         {"US", declines},
                                         {"", declines},
                                     });
}

TEST(TnWord, Table) {
  expect_table(en::word::parse, {
                                    {"AT&T", "AT and T"},
                                    {"R&D", "R and D"},
                                    {"A++", "A plus plus"},
                                    {"K#", "K hash"},
                                    {"#1", "hash one"},
                                    {"50%", "five zero percent"},
                                    {"a/b", "a slash b"},
                                    {"this/that", "this slash that"},
                                    {"x^2", "x circumflex two"},
                                    {"mp3", "mp three"},
                                    {"iPhone15", "iPhone one five"},
                                    {"4k", "four k"},
                                    {"\u00A92024", "copyright two zero two four"},
                                    {"user_name", "user underscore name"},
                                    {"$5", "dollar five"},
                                    {"abc123", "abc one two three"},
                                    {"Tavro\u2122", "Tavro trademark"},
                                    {"and/or", declines},
                                    {"AND/OR", declines},
                                    {"Hello", declines},
                                    {"2024", declines},
                                    {"COVID19", declines},
                                    {"A4", declines},
                                    {"ABC123", declines},
                                    {"3.5", declines},
                                    {"5-10", declines},
                                    {"caf\u00E9#", declines},
                                    {"a b#", declines},
                                    {"", declines},
                                });
}
