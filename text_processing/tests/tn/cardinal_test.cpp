#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tn/en/cardinal.hpp"
#include "tn/en/mod.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnNumberWords, GroupsAndScales) {
  EXPECT_EQ(en::chunk_to_words(123), "one hundred twenty three");
  EXPECT_EQ(en::chunk_to_words(40), "forty");
  EXPECT_EQ(en::chunk_to_words(300), "three hundred");
  EXPECT_EQ(en::chunk_to_words(1500), "fifteen hundred");
  EXPECT_EQ(en::chunk_to_words(1999), "nineteen hundred ninety nine");
  // Beyond one group the tables are not indexed past their end.
  EXPECT_EQ(en::chunk_to_words(4000000000U), "four billion");

  EXPECT_EQ(en::number_to_words(0), "zero");
  EXPECT_EQ(en::number_to_words(-1), "minus one");
  EXPECT_EQ(en::number_to_words(-5), "minus five");
  EXPECT_EQ(en::number_to_words(110), "one hundred ten");
  EXPECT_EQ(en::number_to_words(1000000), "one million");
  EXPECT_EQ(en::number_to_words(1500), "one thousand five hundred");
  EXPECT_EQ(en::number_to_words(2024), "two thousand twenty four");
  EXPECT_EQ(en::number_to_words(101000), "one hundred one thousand");
  EXPECT_EQ(en::number_to_words(std::numeric_limits<std::int64_t>::min()),
            "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
            "thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight "
            "hundred eight");

  EXPECT_EQ(en::number_to_words_and(0), "zero");
  EXPECT_EQ(en::number_to_words_and(110), "one hundred and ten");
  EXPECT_EQ(en::number_to_words_and(105), "one hundred and five");
  EXPECT_EQ(en::number_to_words_and(1105), "one thousand one hundred and five");
  EXPECT_EQ(en::number_to_words_and(1005), "one thousand five");
  EXPECT_EQ(en::number_to_words_and(1999), "one thousand nine hundred and ninety nine");
  EXPECT_EQ(en::number_to_words_and(100100), "one hundred thousand one hundred");
  EXPECT_EQ(en::number_to_words_and(1234567),
            "one million two hundred thirty four thousand five hundred and sixty seven");
  const en::u128 quintillion = 1000000000000000000ULL;
  EXPECT_EQ(en::number_to_words_and(quintillion * 1500), "fifteen hundred quintillion");
  EXPECT_EQ(en::number_to_words_and(quintillion * 1999 + 999999999999999999ULL).substr(0, 37),
            "nineteen hundred ninety nine quintill");
  // No scale words reach 2 x 10^21: the digits are read one by one.
  EXPECT_EQ(en::number_to_words_and(quintillion * 2000),
            "two zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
            "zero zero");
  EXPECT_EQ(en::number_to_words_and(~static_cast<en::u128>(0)).substr(0, 15), "three four zero");

  EXPECT_EQ(en::spell_digits(""), "");
  EXPECT_EQ(en::spell_digits("0123"), "zero one two three");
  EXPECT_EQ(en::spell_digits("4.5"), "four five");
  EXPECT_EQ(en::spell_digits("a\u00B2b"), "");
}

TEST(TnCardinal, Table) {
  expect_table(en::cardinal::parse,
               {
                   {"7", "seven"},
                   {"0", "zero"},
                   {"42", "forty two"},
                   {"1234", "one thousand two hundred and thirty four"},
                   {"2024", "two thousand twenty four"},
                   {"1,000", "one thousand"},
                   {"10,000", "ten thousand"},
                   {"12,345", "twelve thousand three hundred and forty five"},
                   {"1,2,3", "one hundred and twenty three"},
                   {"0,5", "five"},
                   {"007", "zero zero seven"},
                   {"05", "zero five"},
                   {"12345", "one two three four five"},
                   {"1000000", "one zero zero zero zero zero zero"},
                   {"-12345", "minus twelve thousand three hundred and forty five"},
                   {"-007", "minus seven"},
                   {"-0", "minus zero"},
                   {"  42 \u00A0", "forty two"},
                   {"1,000,000,000,000,000,000,000", "ten hundred quintillion"},
                   // From 2 x 10^21 there are no scale words: read digit by digit.
                   {"2,000,000,000,000,000,000,000",
                    "two zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                    "zero zero zero zero"},
                   {"-3,000,000,000,000,000,000,000",
                    "minus three zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                    "zero zero zero zero zero"},
                   {"1,999,000,000,000,000,000,001",
                    "nineteen hundred ninety nine quintillion one"},
                   // Beyond 128 bits.
                   {"-1,000,000,000,000,000,000,000,000,000,000,000,000,000", declines},
                   {"", declines},
                   {"   ", declines},
                   {"-", declines},
                   {",,", declines},
                   {"1.5", declines},
                   {"+5", declines},
                   {"5-", declines},
                   {"1 000", declines},
                   {"1/2", declines},
                   {"12a", declines},
               });
}
