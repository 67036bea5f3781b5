#include <gtest/gtest.h>

#include "tn/en/math.hpp"
#include "tn/en/range.hpp"
#include "tn/en/roman.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnMath, Table) {
  expect_table(en::math::parse, {
                                     {"2+2=4", "two plus two equals four"},
                                     {"x = 5", "x equals five"},
                                     {"10/2=5", "ten divided by two equals five"},
                                     {"a*b=c", "a times b equals c"},
                                     {"3-1=2", "three minus one equals two"},
                                     {"-5=x", "minus five equals x"},
                                     {"2 x 3=6", "two x three equals six"},
                                     {"x=y", "x equals y"},
                                     {"2=2", "two equals two"},
                                     {"2+2", declines},
                                     {"1.5+1=2.5", declines},
                                     {"E=mc2", declines},
                                     {"(a)=b", declines},
                                     {"2^2=4", declines},
                                     {"99999999999999999999=1", declines},
                                 });
}

TEST(TnRoman, Table) {
  expect_table(en::roman::parse, {
                                      {"Chapter IV", "Chapter four"},
                                      {"part ii", "part two"},
                                      {"Section IX", "Section nine"},
                                      {"Part I", "Part one"},
                                      {"Part IIII", "Part four"},
                                      {"chapter MMXXIV", "chapter two thousand twenty four"},
                                      {"Louis XIV", "Louis the fourteenth"},
                                      {"Henry VIII", "Henry the eighth"},
                                      {"Elizabeth II", "Elizabeth the second"},
                                      {"Louis iv", "Louis the fourth"},
                                      {"Article IC", "Article ninety nine"},
                                      {"Class VX", "Class five"},
                                      {"Henry V", declines},
                                      {"WWII", declines},
                                      {"King's II", declines},
                                      {"USA IV", declines},
                                      // After other words a numeral counts; after a given name and a
                                      // family name it is an heir's.
                                      {"War II", "War two"},
                                      {"Rocky III", "Rocky three"},
                                      {"Bowl LV", "Bowl fifty five"},
                                      {"John Smith III", "John Smith the third"},
                                      {"Rocky iii", declines},
                                      {"Washington DC", declines},
                                      {"Malcolm X", declines},
                                      {"Rocky IIII", declines},
                                      {"Smith Jones III", declines},
                                      {"Chapter 4", declines},
                                      {"Chapter", declines},
                                      {"Chapter I V", declines},
                                      {"I II", declines},
                                  });
}

TEST(TnRange, Table) {
  expect_table(en::range::parse,
               {
                   {"5-10 km", "five to ten kilometers"},
                   {"1-2 kg", "one to two kilograms"},
                   {"$5-$10", "five dollars to ten dollars"},
                   {"10:00-11:00", "ten o'clock to eleven o'clock"},
                   {"9:30-10:15", "nine thirty to ten fifteen"},
                   {"1990-2000", "nineteen ninety to two thousand"},
                   {"2020-25", "twenty twenty to twenty five"},
                   {"1980s-1990s", "nineteen eighties to nineteen nineties"},
                   {"'80s-'90s", "eighties to nineties"},
                   {"mid-1990s", "mid nineteen nineties"},
                   {"2+3", "two plus three"},
                   {"1920x1080", "one thousand nine hundred and twenty x one thousand eighty"},
                   {"5-10", "five to ten"},
                   {"3-2", "three to two"},
                   {"mid-", declines},
                   {"mid-morning", declines},
                   {"2+", declines},
                   {"a+b", declines},
                   {"5X10", declines},
                   {"$5-10", declines},
                   {"$5-$x", declines},
                   {"1990-2000s", declines},
                   {"1990s-2000", declines},
                   {"5-", declines},
                   {"-5", declines},
                   {"a-b", declines},
                   {"", declines},
               });
}
