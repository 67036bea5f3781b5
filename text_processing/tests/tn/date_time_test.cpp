#include <gtest/gtest.h>

#include "tn/en/date.hpp"
#include "tn/en/time.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnDate, VerbalizeYear) {
  const std::vector<std::pair<std::uint32_t, std::string>> years = {
      {0, "zero"},
      {7, "seven"},
      {45, "forty five"},
      {100, "one hundred"},
      {101, "one oh one"},
      {110, "one ten"},
      {305, "three oh five"},
      {500, "five hundred"},
      {999, "nine ninety nine"},
      {1000, "one thousand"},
      {1066, "ten sixty six"},
      {1500, "fifteen hundred"},
      {1900, "nineteen hundred"},
      {1905, "nineteen oh five"},
      {1999, "nineteen ninety nine"},
      {2000, "two thousand"},
      {2005, "two thousand five"},
      {2009, "two thousand nine"},
      {2010, "twenty ten"},
      {2100, "twenty one hundred"},
      {2105, "twenty one oh five"},
      {3001, "thirty oh one"},
      {10000, "ten thousand"},
      {12345, "one hundred twenty three forty five"},
      {4294967295U, "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"},
  };
  for (const auto& [y, words] : years) EXPECT_EQ(en::date::verbalize_year(y), words) << y;
}

TEST(TnDate, Fields) {
  EXPECT_EQ(en::date::parse_month(" Jan. "), "january");
  EXPECT_EQ(en::date::parse_month("SEPT"), "september");
  EXPECT_EQ(en::date::parse_month("janu"), std::nullopt);
  EXPECT_EQ(en::date::parse_day("31st"), 31U);
  EXPECT_EQ(en::date::parse_day("5thth"), 5U);
  EXPECT_EQ(en::date::parse_day("2st"), 2U);
  EXPECT_EQ(en::date::parse_day("1st st"), std::nullopt);
  EXPECT_EQ(en::date::parse_day("1ST"), std::nullopt);
  EXPECT_EQ(en::date::parse_day("0"), std::nullopt);
  EXPECT_EQ(en::date::parse_day("32"), std::nullopt);
  EXPECT_EQ(en::date::parse_year_field("05"), "zero five");
  EXPECT_EQ(en::date::parse_year_field("0999"), "nine ninety nine");
  EXPECT_EQ(en::date::parse_year_field(""), std::nullopt);
  EXPECT_EQ(en::date::parse_year_field("123"), std::nullopt);
}

TEST(TnDate, Table) {
  expect_table(en::date::parse,
               {
                   {"1990s", "nineteen nineties"},
                   {"1990 s", "nineteen nineties"},
                   {"1850s", "eighteen fifties"},
                   {"2020s", "twenty twenties"},
                   {"1900s", "nineteen hundreds"},
                   {"2000s", "two thousands"},
                   {"2010s", "twenty tens"},
                   {"'90s", "nineties"},
                   {"90s", "nineties"},
                   {"60s", "sixties"},
                   {"10s", "tens"},
                   {"January 5, 2020", "january fifth, twenty twenty"},
                   {"January 5 2020", "january fifth twenty twenty"},
                   {"January, 5 2020", "january fifth, twenty twenty"},
                   {"Dec. 25th, 1999", "december twenty fifth, nineteen ninety nine"},
                   {"5 Jan 2020", "the fifth of january twenty twenty"},
                   {"25-Dec-2019", "the twenty fifth of december twenty nineteen"},
                   {"March 3rd", "march third"},
                   {"Jan-05-2020", "january fifth twenty twenty"},
                   {"the 5 January", "the fifth of january"},
                   {"  Jan 5  ", "january fifth"},
                   {"Jan/05/2020", "january fifth twenty twenty"},
                   {"2020-01-05", "january fifth twenty twenty"},
                   {"2020/12/31", "december thirty first twenty twenty"},
                   {"2020-1-1st", "january first twenty twenty"},
                   {"13/01/2020", "the thirteenth of january twenty twenty"},
                   {"31.12.99", "the thirty first of december ninety nine"},
                   {"01/05/2020", "january fifth twenty twenty"},
                   {"1/5/99", "january fifth ninety nine"},
                   {"1.5.05", "january fifth zero five"},
                   {"05/06/2020", "may sixth twenty twenty"},
                   {"1/2/03", "january second zero three"},
                   {"12/25/2021", "december twenty fifth twenty twenty one"},
                   {"25/12/2021", "the twenty fifth of december twenty twenty one"},
                   {"02/31/2020", "february thirty first twenty twenty"},
                   {"3Q 2020", "the third quarter of twenty twenty"},
                   {"3Q2020", "the third quarter of twenty twenty"},
                   {"1q21", "the first quarter of twenty one"},
                   {"2Q05", "the second quarter of five"},
                   {"500 BC", "five hundred BC"},
                   {"1066 A.D.", "ten sixty six AD"},
                   {"44 b.c.", "forty four BC"},
                   {"0 AD", "zero AD"},
                   {"1000 AD", "one thousand AD"},
                   {"1999", "nineteen ninety nine"},
                   {"2024", "twenty twenty four"},
                   {"2005", "two thousand five"},
                   {"janu 5", declines},
                   {"January 2020", declines},
                   {"5 January, 20", declines},
                   {"The 5 January", declines},
                   {"the 5th of January", declines},
                   {"1/2/3", declines},
                   {"13/13/2020", declines},
                   {"0/5/2020", declines},
                   {"2020-13-01", declines},
                   {"1/5/2020/1", declines},
                   {"1990's", declines},
                   {"95s", declines},
                   {"00s", declines},
                   {"5Q 2020", declines},
                   {"Q3 2020", declines},
                   {"500 CE", declines},
                   {"1000", declines},
                   {"1900", declines},
                   {"2000", declines},
                   {"2100", declines},
                   {"0999", declines},
                   {"99999999999 AD", declines},
                   {"", declines},
               });
}

TEST(TnTime, Table) {
  expect_table(en::time::parse, {
                                     {"10:30", "ten thirty"},
                                     {"14:05", "fourteen oh five"},
                                     {"00:00", "zero o'clock"},
                                     {"10:00", "ten o'clock"},
                                     {"23:59", "twenty three fifty nine"},
                                     {"12:00 pm", "twelve PM"},
                                     {"10:00 am", "ten AM"},
                                     {"10:5", "ten oh five"},
                                     {"10:005", "ten oh five"},
                                     {"10:30 AM", "ten thirty AM"},
                                     {"10:30 a.m.", "ten thirty AM"},
                                     {"10:30am", "ten thirty AM"},
                                     {"7pm", "seven PM"},
                                     {"7 pm", "seven PM"},
                                     {"7.15 p.m.", "seven fifteen PM"},
                                     {"7.00pm", "seven PM"},
                                     {"13 pm", "thirteen PM"},
                                     {"0:05 am", "zero oh five AM"},
                                     {"10:30 UTC", "ten thirty UTC"},
                                     {"10:00 gmt", "ten o'clock GMT"},
                                     {"5pm e.s.t", "five PM EST"},
                                     {"10:30est", "ten thirty EST"},
                                     {"10:30 pm EST", "ten thirty PM EST"},
                                     {"10:30 p.m. est", "ten thirty PM EST"},
                                     {"10:30:15", "ten hours thirty minutes and fifteen seconds"},
                                     {"1:01:01", "one hour one minute and one second"},
                                     {"0:00:00", "zero hours zero minutes and zero seconds"},
                                     {"10:30:15 pm", "ten hours thirty minutes and fifteen seconds PM"},
                                     {"24:00", declines},
                                     {"10:60", declines},
                                     {"10:30:60", declines},
                                     {"1:2:3:4", declines},
                                     {"10:", declines},
                                     {":30", declines},
                                     {"10: 3a", declines},
                                     {"10.30", declines},
                                     {"7", declines},
                                     {"7.5.1 pm", declines},
                                     {"est", declines},
                                     {"best", declines},
                                     {"pm", declines},
                                     {"99999999999:00", declines},
                                     {"", declines},
                                 });
}
