#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"

#include "table.hpp"

namespace en = text_processing::itn::en;
using tp_test::declines;

TEST(Money, ClassTable) {
  tp_test::expect_table(en::money::parse,
                        {
                            {"one dollars", declines},
                            {"a dollar", declines},
                            {"one dollar", "$1"},
                            {"two dollars", "$2"},
                            {"twenty five dollars", "$25"},
                            {"five fifty dollars", "$550"},
                            {"fifteen hundred dollars", "$1500"},
                            {"two thousand five hundred dollars", "$2500"},
                            {"five dollars and twenty cents", "$5.20"},
                            {"five dollars and five cents", "$5.05"},
                            {"five dollar and one cent", "$5.01"},
                            {"one united states dollars and ten cents", "$1.10"},
                            {"five dollars and twenty", "$5.20"},
                            {"five dollars fifty", "$5.50"},
                            {"five dollars one hundred", declines},
                            {"one cent", "$0.01"},
                            {"two cent", declines},
                            {"five cents", "$0.05"},
                            {"fifty cents", "$0.50"},
                            {"one hundred cents", "$0.100"},
                            {"one point twenty five dollars", declines},
                            {"one point two five dollars", "$1.25"},
                            {"point five dollars", "$.5"},
                            {"two point five billion dollars", "$2.5 billion"},
                            {"five million dollars", "$5 million"},
                            {"Five Million Dollars", "$5 Million"},
                            {"one million dollars", "$1 million"},
                            {"one thousand dollars", "$1000"},
                            {"five million won", "₩5 million"},
                            {"Five Million Won", "₩5 million"},
                            {"three billion yen", "¥3 billion"},
                            {"one point five million yuan", "1.5 million yuan"},
                            {"ten trillion yuan", "10 trillion yuan"},
                            {"five won", declines},
                            {"five apples", declines},
                        });
}

TEST(Money, AmountsBeyond64BitsDecline) {
  EXPECT_EQ(en::money::parse("one sextillion dollars"), std::nullopt);
  EXPECT_EQ(en::money::parse("one sextillion million won"), std::nullopt);
}

TEST(Money, Helpers) {
  EXPECT_EQ(en::money::parse_money_number("nine ninety nine"), 999);
  EXPECT_EQ(en::money::parse_money_number("twenty five hundred"), 2500);
  EXPECT_EQ(en::money::parse_money_number("five banana"), std::nullopt);
  EXPECT_EQ(en::money::parse_decimal_digits("two oh five"), "205");
  EXPECT_EQ(en::money::parse_decimal_digits(""), "");
  EXPECT_EQ(en::money::parse_decimal_digits("twenty"), std::nullopt);
}

TEST(Measure, ClassTable) {
  tp_test::expect_table(en::measure::parse,
                        {
                            {"five kilometers", "5 km"},
                            {"five kilo watt hours", "5 kWh"},
                            {"three point five kilograms", "3.5 kg"},
                            {"point five liters", ".5 l"},
                            {"minus ten degrees celsius", "-10 °C"},
                            {"minus five miles per hour", "-5 mph"},
                            {"sixty miles per hour", "60 mph"},
                            {"one hundred kilometers per hour", "100 km/h"},
                            {"five meters per second", "5 m/s"},
                            {"five square meters", "5 m²"},
                            {"two square feet", "2 sq ft"},
                            {"ten cubic centimeters", "10 cm³"},
                            {"fifty percent", "50 %"},
                            {"five watts", "5 W"},
                            {"three megawatts", "3 mW"},
                            {"two gigabytes", "2 gb"},
                            {"five c c", "5 cc"},
                            {"two hours", "2 h"},
                            {"ten seconds", declines},
                            {"five per square meter", "5 /m²"},
                            {"two per cubic meter", "2 /m³"},
                            {"five people per square mile", declines},
                            {"ten kilograms force per square centimeter", "10 kgf/cm²"},
                            {"five bananas", declines},
                            {"Five Kilometers", "5 km"},
                            {"one sextillion meters", declines},  // beyond 64 bits
                            {"nine quintillion kilograms", "9000000000000000000 kg"},
                        });
}

TEST(Measure, UnitTable) {
  auto units = en::measure::get_unit_mappings();
  ASSERT_EQ(units.size(), 90u);
  EXPECT_EQ(units.front(), (std::pair<std::string, std::string>{" kilo watt hours", "kWh"}));
  EXPECT_EQ(units.back(), (std::pair<std::string, std::string>{" percent", "%"}));
  EXPECT_EQ(en::measure::get_unit_symbol("meter"), "m");
  EXPECT_EQ(en::measure::get_unit_symbol("kilo watt hour"), "kWh");
  EXPECT_EQ(en::measure::get_unit_symbol("seconds"), "s");
  EXPECT_EQ(en::measure::get_unit_symbol("litre"), "l");
  EXPECT_EQ(en::measure::get_unit_symbol("parsec"), std::nullopt);
}
