#include "itn/en/date.hpp"
#include "itn/en/time.hpp"

#include "table.hpp"

namespace en = text_processing::itn::en;
using tp_test::declines;

TEST(Date, ClassTable) {
  tp_test::expect_table(en::date::parse,
                        {
                            {"first quarter of twenty twenty four", "Q1 2024"},
                            {"third quarter of nineteen ninety", "Q3 1990"},
                            {"second quarter of", declines},
                            {"five hundred b c", "500BC"},
                            {"nineteen eighty four a d", "1984AD"},
                            {"twenty bc", "20BC"},
                            {"forty four b c", "44BC"},
                            {"nineties", "90s"},
                            {"nineteen nineties", "1990s"},
                            {"twenty twenties", "2020s"},
                            {"twenty one thirties", "2130s"},
                            {"the nineties", declines},
                            {"the twenty first of march", "march 21"},
                            {"the first of March twenty twenty", "March 1 2020"},
                            {"the first of smarch", declines},
                            {"March twenty twenty", "March 2020"},
                            {"march twenty first", "march 21"},
                            {"march twenty first twenty twenty", "march 21 2020"},
                            {"March fifth twenty twenty", "March 5 2020"},
                            {"march five", "march 5"},
                            {"march thirty two", declines},
                            {"two thousand", "2000"},
                            {"two thousand and five", "2005"},
                            {"one thousand", "1000"},
                            {"nineteen oh five", "1905"},
                            {"nineteen eighty four", "1984"},
                            {"twenty twenty four", "2024"},
                            {"nineteen ninety", "1990"},
                            {"twenty ten", "2010"},
                            {"twenty twenty", "2020"},
                            {"twenty twenty one", "2021"},
                            {"ten ten", declines},
                            {"apples", declines},
                        });
}

TEST(Date, YearReader) {
  EXPECT_EQ(en::date::parse_year_number("eighteen hundred"), 1800);
  EXPECT_EQ(en::date::parse_year_number("one thousand nine hundred"), 1900);
  EXPECT_EQ(en::date::parse_year_number("twenty one"), 2001);
  EXPECT_EQ(en::date::parse_year_number("five"), std::nullopt);
  EXPECT_EQ(en::date::find_month("may"), "may");
  EXPECT_EQ(en::date::find_month("May"), std::nullopt);
}

TEST(Time, ClassTable) {
  tp_test::expect_table(en::time::parse,
                        {
                            {"seven thirty", "07:30"},
                            {"one fifteen", "01:15"},
                            {"five five", "05:05"},
                            {"two hundred", declines},
                            {"ten thirty", declines},
                            {"ten thirty p m", "10:30 p.m."},
                            {"ten thirty a m", "10:30 a.m."},
                            {"ten five", "10:05"},
                            {"twelve oh five", "12:05"},
                            {"five forty five", "05:45"},
                            {"five p m", "05:00 p.m."},
                            {"five PM", "05:00 P.M."},
                            {"five", declines},
                            {"twenty five p m", declines},
                            {"seven in the morning", "07:00 a.m."},
                            {"seven in the evening", "07:00 p.m."},
                            {"two in the afternoon", "02:00 p.m."},
                            {"eight p m e s t", "08:00 p.m. est"},
                            {"eight PM EST", "08:00 P.M. EST"},
                            {"eight AM EST", "08:00 A.M. EST"},
                            {"eight o'clock e s t", "08:00 est"},
                            {"quarter past three", "03:15"},
                            {"half past seven", "07:30"},
                            {"quarter to one", "12:45"},
                            {"half past twelve", "12:30"},
                            {"twelve o'clock", "12:00"},
                            {"twelve oclock", "12:00"},
                            {"ten to five", "04:50"},
                            {"twenty minutes to one", "12:40"},
                            {"twenty five to six p m", "05:35 p.m."},
                            // A time phrase is read whole: no other words ride along with it.
                            {"meet at ten to five p m", declines},
                            {"thirty twenty five to six p m", declines},
                            {"ten past nine", "09:10"},
                            {"twenty five minutes past six p m", "06:25 p.m."},
                            {"seventy to five", declines},
                            {"quarter past ninety", declines},
                            {"apples", declines},
                        });
}

TEST(Time, FormatTime) {
  EXPECT_EQ(en::time::format_time(7, 30, "", ""), "07:30");
  EXPECT_EQ(en::time::format_time(8, 0, "p.m.", "EST"), "08:00 p.m. EST");
  EXPECT_EQ(en::time::format_time(12, 5, "", "gmt"), "12:05 gmt");
}
