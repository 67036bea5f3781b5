#include "itn/en/decimal.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/ordinal.hpp"

#include "table.hpp"

namespace en = text_processing::itn::en;
using tp_test::declines;

TEST(Ordinal, ClassTable) {
  tp_test::expect_table(en::ordinal::parse,
                        {
                            {"first", "1st"},
                            {"second", "2nd"},
                            {"third", "3rd"},
                            {"eleventh", "11th"},
                            {"twelfth", "12th"},
                            {"thirteenth", "13th"},
                            {"one hundred twelfth", "112th"},
                            {"twenty first", "21st"},
                            {"Twenty Second", "22nd"},
                            {"zeroth", "0th"},
                            {"hundredth", "100th"},
                            {"one hundredth", "100th"},
                            {"one hundred eleventh", "111th"},
                            {"one hundred twentieth", "120th"},
                            {"one hundred twenty third", "123rd"},
                            {"two thousandth", "2000th"},
                            {"twenty twentieth", declines},
                            {"twenty eleventh", declines},
                            {"a first", declines},
                            {"twenty", declines},
                            {"", declines},
                        });
}

TEST(Ordinal, ScaleProductBeyond64BitsDeclines) {
  // 10^21 × 10^9 does not fit in 64 bits: the class declines rather than writing wrapped digits.
  EXPECT_EQ(en::ordinal::parse("one sextillion billionth"), std::nullopt);
  EXPECT_EQ(en::ordinal::parse("nine quintillion billionth"), std::nullopt);
}

TEST(Decimal, ClassTable) {
  tp_test::expect_table(en::decimal::parse,
                        {
                            {"three point one four", "3.14"},
                            {"point five", ".5"},
                            {"zero point five", "0.5"},
                            {"minus point five", "-.5"},
                            {"negative two point five", "-2.5"},
                            {"minus three point five", "-3.5"},
                            {"one point twenty five", "1.205"},
                            {"three point oh five", "3.05"},
                            {"point", declines},
                            {"one point", declines},
                            {"one point five banana", declines},
                            {"two point five million", "2.5 million"},
                            {"five billion", "5 billion"},
                            {"Five Million", "5 Million"},
                            {"five thousand", "5 thousand"},
                            {"three trillion", "3 trillion"},
                            {"a million", declines},
                            {"million", declines},
                            {"twenty one", declines},
                            {"one sextillion point five", declines},  // beyond 64 bits
                            {"one sextillion thousand", declines},
                        });
}

TEST(Fraction, ClassTable) {
  tp_test::expect_table(en::fraction::parse,
                        {
                            {"three quarters", "3/4"},
                            {"one third", "1/3"},
                            {"two third", declines},
                            {"two thirds", "2/3"},
                            {"one thirds", "1/3"},
                            {"one half", "1/2"},
                            {"three halves", "3/2"},
                            {"a half", declines},
                            {"one quarter", "1/4"},
                            {"one hundredth", declines},
                            {"three hundredths", "3/100"},
                            {"zero thirds", declines},
                            {"twenty one fortieths", "21/40"},
                            {"thirds", declines},
                            {"five apples", declines},
                        });
}
