#include <gtest/gtest.h>

#include "tn/en/decimal.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/ordinal.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnOrdinalWords, CardinalToOrdinal) {
  EXPECT_EQ(en::ordinal::cardinal_to_ordinal(""), "");
  EXPECT_EQ(en::ordinal::cardinal_to_ordinal("one hundred twenty three"), "one hundred twenty third");
  EXPECT_EQ(en::ordinal::cardinal_to_ordinal("minus five"), "minus fifth");
  EXPECT_EQ(en::ordinal::cardinal_to_ordinal("zero"), "zeroth");
  EXPECT_EQ(en::ordinal::cardinal_to_ordinal("one quadrillion"), "one quadrillionth");
  EXPECT_EQ(en::ordinal::number_to_ordinal_words(21), "twenty first");
  EXPECT_EQ(en::ordinal::number_to_ordinal_words(100), "one hundredth");
}

TEST(TnOrdinal, Table) {
  expect_table(en::ordinal::parse, {
                                        {"1st", "first"},
                                        {"2nd", "second"},
                                        {"11th", "eleventh"},
                                        {"12th", "twelfth"},
                                        {"13th", "thirteenth"},
                                        {"21st", "twenty first"},
                                        {"112th", "one hundred twelfth"},
                                        {"1,000th", "one thousandth"},
                                        {"1,000,000th", "one millionth"},
                                        {"0th", "zeroth"},
                                        {" 3rd ", "third"},
                                        {"11st", "eleven st"},
                                        {"4nd", "four nd"},
                                        {"101th", "one zero one th"},
                                        {"111st", "one one one st"},
                                        {"1ST", declines},
                                        {"st", declines},
                                        {"1", declines},
                                        {"-1st", declines},
                                        {"1.5th", declines},
                                        {"1 st", declines},
                                        {"99999999999999999999th", declines},
                                    });
}

TEST(TnDecimal, Table) {
  expect_table(en::decimal::parse, {
                                        {"3.14", "three point one four"},
                                        {"0.05", "zero point zero five"},
                                        {"-2.50", "minus two point five zero"},
                                        {"1.0", "one point zero"},
                                        {".5", "point five"},
                                        {"-.25", "minus point two five"},
                                        {"1.5 billion", "one point five billion"},
                                        {"1.5billion", "one point five billion"},
                                        {"5 million", "five million"},
                                        {"-3 thousand", "minus three thousand"},
                                        {"2.5 B", "two point five B"},
                                        {"5 K", "five K"},
                                        {"1.5 K", "one point five K"},
                                        {"7 quintillion", "seven quintillion"},
                                        {"1.5K", declines},
                                        {"1.5 k", declines},
                                        {"42", declines},
                                        {".", declines},
                                        {"5.", declines},
                                        {"1.2.3", declines},
                                        {"1,000.5", declines},
                                        {"+1.5", declines},
                                        {"1,5 million", declines},
                                        {"million", declines},
                                        {"", declines},
                                        {"99999999999999999999.5", declines},
                                    });
}

TEST(TnFraction, Table) {
  expect_table(en::fraction::parse, {
                                         {"1/2", "one half"},
                                         {"3/4", "three quarters"},
                                         {"2/3", "two thirds"},
                                         {"1/5", "one fifth"},
                                         {"3/8", "three eighths"},
                                         {"1/100", "one hundredth"},
                                         {"3/1000", "three thousandths"},
                                         {"1/120", "one hundred twentieth"},
                                         {"1/-100", "one minus one hundredth"},
                                         {"2/22", "two twenty seconds"},
                                         {"5/1", "five over one"},
                                         {"3 / 4", "three quarters"},
                                         {"1 3/4", "one and three quarters"},
                                         {"10 1/3", "ten and one third"},
                                         {"2 1/2", "two and a half"},
                                         {"1/4th", "one quarter"},
                                         {"1/2nd", "one half"},
                                         {"1/2ND", "one half"},
                                         {"0/4", "zero quarters"},
                                         {"1/0", "one zeroth"},
                                         // A negative count of one part stays singular.
                                         {"-1/2", "minus one half"},
                                         {"-1/5", "minus one fifth"},
                                         {"-3/4", "minus three quarters"},
                                         {"2 -1/2", "two and minus one half"},
                                         {"1/x", declines},
                                         {"1//2", declines},
                                         {"1/2\u00B2", declines},
                                         {"a 1/2", declines},
                                         {"2 1/x", declines},
                                         {"/2", declines},
                                         {"12", declines},
                                     });
}
