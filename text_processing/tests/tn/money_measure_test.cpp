#include <gtest/gtest.h>

#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnMoney, AmountWords) {
  EXPECT_EQ(en::money::amount_words(0), "zero");
  EXPECT_EQ(en::money::amount_words(120), "one hundred and twenty");
  EXPECT_EQ(en::money::amount_words(1005), "one thousand and five");
  EXPECT_EQ(en::money::amount_words(2000050), "two million and fifty");
  EXPECT_EQ(en::money::amount_words(1250), "one thousand two hundred and fifty");
  EXPECT_EQ(en::money::amount_words(3000), "three thousand");
}

TEST(TnMoney, Table) {
  expect_table(en::money::parse, {
                                     {"$1", "one dollar"},
                                     {"$0", "zero dollars"},
                                     {"$100", "one hundred dollars"},
                                     {"$101", "one hundred and one dollars"},
                                     {"$1,005", "one thousand and five dollars"},
                                     {"$1,000,001", "one million and one dollars"},
                                     {"\u20AC20", "twenty euros"},
                                     {"US$10", "ten us dollars"},
                                     {"\u20A91000", "one thousand won"},
                                     {"\u00A51", "one yen"},
                                     {"$ 5", "five dollars"},
                                     {"$5.50", "five dollars fifty cents"},
                                     {"\u00A31.01", "one pound one penny"},
                                     {"\u00A33.20", "three pounds twenty pence"},
                                     {"\u00A30.50", "fifty pence"},
                                     {"$1.00", "one dollar"},
                                     {"$0.99", "ninety nine cents"},
                                     {"$0.01", "one cent"},
                                     {"$0.00", "zero dollars"},
                                     {"$.5", "fifty cents"},
                                     {"$1.500", "one dollar fifty cents"},
                                     {"$1.050", "one dollar five cents"},
                                     {"$1.125", "one point one two five dollars"},
                                     {"$.125", "point one two five dollars"},
                                     {"$1.5M", "one point five million dollars"},
                                     {"\u00A32.75 billion", "two point seven five billion pounds"},
                                     {"$1M", "one million dollars"},
                                     {"\u00A55k", "five thousand yen"},
                                     {"$5 m", "five million dollars"},
                                     {"$5million", "five million dollars"},
                                     {"$1,000 billion", "one thousand billion dollars"},
                                     {"$2.5B", "two point five billion dollars"},
                                     {"$3 trillion", "three trillion dollars"},
                                     {"$15/hr", "fifteen dollars per hour"},
                                     {"\u20AC2/mo", "two euros per month"},
                                     {"$10/yr", "ten dollars per year"},
                                     {"$1.5M/yr", "one point five million dollars per year"},
                                     // the currency's word after an amount with its hundredths
                                     {"12.75 dollars", "twelve dollars seventy five cents"},
                                     {"0.05 Euros", "five cents"},
                                     {"1.01 pound", "one pound one penny"},
                                     {"3.50 yen", "three yen fifty sen"},
                                     {"5 dollars", declines},
                                     {"2.5 dollars", declines},
                                     {"2.50 times", declines},
                                     {"2.50 us dollars", declines},
                                     {".50 dollars", declines},
                                     {"$", declines},
                                     {"$5 USD", declines},
                                     {"$5 bucks", declines},
                                     {"$-5", declines},
                                     {"$2.5bn", declines},
                                     {"$1,2.5M", declines},
                                     // Nothing after the point to read before the quantity word.
                                     {"$1.M", declines},
                                     {"$10/year", declines},
                                     {"5$", declines},
                                     {"$99999999999999999999", declines},
                                     {"$1.5x", declines},
                                     {"", declines},
                                 });
}

TEST(TnMeasure, Table) {
  expect_table(en::measure::parse,
               {
                   {"5 km", "five kilometers"},
                   {". lb", declines},  // a full stop is no number
                   {"-. km", declines},
                   {"5km", "five kilometers"},
                   {"1 ft", "one foot"},
                   {"5 ft", "five feet"},
                   {"0 km", "zero kilometers"},
                   {"-1 km", "minus one kilometer"},
                   {"5 m", "five meters"},
                   {"1 m", "one meter"},
                   {"5 C", "five degrees Celsius"},
                   {"5\u00B0C", "five degrees Celsius"},
                   {"-5 \u00B0C", "minus five degrees Celsius"},
                   {"-2.5 \u00B0C", "minus two point five degrees Celsius"},
                   {"5 \u00B0K", "five kelvin"},
                   {"10%", "ten percent"},
                   {"1%", "one percent"},
                   {"3.5 kg", "three point five kilograms"},
                   {"1.0 km", "one point zero kilometers"},
                   {"120 km/h", "one hundred and twenty kilometers per hour"},
                   {"1,500 m", "one thousand five hundred meters"},
                   {"5 sq ft", "five square feet"},
                   {"2 cm\u00B3", "two cubic centimeters"},
                   {"5 million km", "five million kilometers"},
                   {"2 Thousand lbs", "two thousand pounds"},
                   {"1995 s", "one thousand nine hundred and ninety five seconds"},
                   {"2.5-inch", "two point five inch"},
                   {"1.5-kg", "one point five kg"},
                   {"1.5x", "one point five x"},
                   {"3.75X", "three point seven five x"},
                   {"10x20 m2", "ten by twenty square meters"},
                   {"3X4 km\u00B2", "three by four square kilometers"},
                   {"5 mg/kg", "five milligrams per kilogram"},
                   {"5 kg/m", "five kilograms per meter"},
                   {"5 kg / m", "five kilograms per meter"},
                   {"100/s", "one hundred per second"},
                   // No scale words from 2 x 10^21: the digits are read one by one.
                   {"3,000,000,000,000,000,000,000 km",
                    "three zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                    "zero zero zero zero kilometers"},
                   {"5m", declines},
                   {"5C", declines},
                   {"km", declines},
                   {"1.5 million km", declines},
                   {"+5 km", declines},
                   {"5-km", declines},
                   {"10 x 20 m2", declines},
                   {"5 kg/furlong", declines},
                   {"1990 s", declines},
                   {"1.2.3 km", declines},
                   {"5 parsecs", declines},
                   {"99999999999999999999999999999999999999999 km", declines},
                   {"", declines},
               });
}
