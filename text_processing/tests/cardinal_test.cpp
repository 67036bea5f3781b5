#include "itn/en/cardinal.hpp"

#include "table.hpp"

namespace cardinal = text_processing::itn::en::cardinal;
using tp_test::declines;

namespace {

std::optional<std::string> number(std::optional<cardinal::i128> v) {
  if (!v) return std::nullopt;
  return text_processing::num::to_string(*v);
}

}  // namespace

TEST(Cardinal, WordsToNumber) {
  tp_test::expect_table([](std::string_view s) { return number(cardinal::words_to_number(s)); },
                        {
                            {"a hundred", "100"},
                            {"one hundred and five", "105"},
                            {"two thousand five hundred", "2500"},
                            {"one million two hundred thousand", "1200000"},
                            {"nineteen hundred", "1900"},
                            {"fifteen hundred", "1500"},
                            {"ten hundred", "1000"},
                            {"twenty hundred", "2000"},
                            {"nineteen hundred eighty four", "1984"},
                            {"twenty hundred five", "2005"},
                            {"one two three", "123"},
                            {"oh seven", "7"},
                            {"zero zero seven", "7"},
                            {"oh", declines},
                            // Two numbers side by side are not one.
                            {"twenty twenty", declines},
                            {"four fifty", declines},
                            {"fifty four four", declines},
                            {"six and eight", declines},
                            {"and two", declines},
                            {"a two", declines},
                            {"one hundred and", declines},
                            {"one thousand million", declines},
                            {"one hundred one hundred", declines},
                            {"a hundred and five", "105"},
                            {"two thousand and five", "2005"},
                            {"twenty five hundred", "2500"},
                            {"five hundred thousand", "500000"},
                            {"nine hundred ninety nine thousand nine hundred ninety nine", "999999"},
                            {"three thousand four hundred fifty six", "3456"},
                            {"five five", "55"},
                            {"thousand", "1000"},
                            {"zero thousand", declines},
                            {"Twenty One", "21"},
                            {"five banana", declines},
                            {"", declines},
                            {"a and a", declines},
                            {"one sextillion", "1000000000000000000000"},
                            {"lakh", "100000"},
                            {"two crore", "20000000"},
                        });
}

TEST(Cardinal, DigitStringsBeyondTheRangeDecline) {
  std::string forty_zeros;
  for (int i = 0; i < 40; ++i) forty_zeros += "zero ";
  EXPECT_EQ(number(cardinal::words_to_number(forty_zeros + "one")), "1");
  std::string many_nines;
  for (int i = 0; i < 39; ++i) many_nines += "nine ";
  EXPECT_EQ(cardinal::words_to_number(many_nines + "nine"), std::nullopt);  // 40 nines > 2^127
  // 38 nines still fit.
  std::string fits;
  for (int i = 0; i < 38; ++i) fits += "nine ";
  EXPECT_EQ(number(cardinal::words_to_number(fits)), std::string(38, '9'));
}

TEST(Cardinal, RepeatedScaleWordsAreNoNumber) {
  // Scale words only step down, so a text of repeated scales, which could once drive the value past
  // 2^127, is no number at all.
  EXPECT_EQ(cardinal::words_to_number("one sextillion sextillion"), std::nullopt);
  std::string big = "nine";
  for (int i = 0; i < 20; ++i) big += " hundred";
  EXPECT_EQ(cardinal::words_to_number(big), std::nullopt);
  EXPECT_EQ(cardinal::parse_with_reading(big, cardinal::words_to_number), std::nullopt);
  EXPECT_EQ(number(cardinal::words_to_number("nine hundred ninety nine sextillion nine hundred ninety nine")),
            "999000000000000000000999");
}

TEST(Cardinal, AviationReading) {
  tp_test::expect_table([](std::string_view s) { return number(cardinal::words_to_number_aviation(s)); },
                        {
                            {"one twenty", "120"},
                            {"twenty one thirty", "2130"},
                            {"ten fifteen", "1015"},
                            {"twenty zero", "200"},
                            {"twenty one", "21"},
                            {"twenty twenty", "2020"},
                            {"one two three", "123"},
                            {"two thousand five hundred", "2500"},
                            {"oh", declines},
                            {"five banana", declines},
                        });
}

TEST(Cardinal, SingleDigitChar) {
  EXPECT_EQ(cardinal::single_digit_char("o"), '0');
  EXPECT_EQ(cardinal::single_digit_char("oh"), '0');
  EXPECT_EQ(cardinal::single_digit_char("nine"), '9');
  EXPECT_EQ(cardinal::single_digit_char("Nine"), std::nullopt);
  EXPECT_EQ(cardinal::single_digit_char("ten"), std::nullopt);
}

TEST(Cardinal, ClassTable) {
  tp_test::expect_table(
      [](std::string_view s) { return cardinal::parse_with_reading(s, cardinal::words_to_number); },
      {
          {"twenty one", "21"},
          {"  twenty one  ", "21"},
          {"minus five", "-5"},
          {"minus zero", "-0"},
          {"negative three", "-3"},
          {"minus", declines},
          {"Zero", "Zero"},
          {"zero", "zero"},
          {"Twelve", "Twelve"},
          {"twelve", "12"},
          {"Twelve Days", declines},
          {"one million", "1000000"},
          {"apples", declines},
      });
}
