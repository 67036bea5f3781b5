#include <gtest/gtest.h>

#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnTelephone, Groups) {
  EXPECT_EQ(en::telephone::split_phone_groups("(555) 123-4567"),
            (std::vector<std::string>{"555", "123", "4567"}));
  EXPECT_EQ(en::telephone::split_phone_groups("555+1234 567"), (std::vector<std::string>{"5551234", "567"}));
  EXPECT_TRUE(en::telephone::split_phone_groups("--").empty());
}

TEST(TnTelephone, Table) {
  expect_table(en::telephone::parse,
               {
                   {"(555) 123-4567", "five five five, one two three, four five six seven"},
                   {"-7654321", declines},  // a negative number
                   {"555.123.4567", "five five five, one two three, four five six seven"},
                   {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
                   {"+1-800-555-1234", "plus one, eight zero zero, five five five, one two three four"},
                   {"1-800-555-1234", "one, eight zero zero, five five five, one two three four"},
                   {"+44 (0)20 7946 0958",
                    "plus four four, zero, two zero, seven nine four six, zero nine five eight"},
                   {"555 1234", "five five five, one two three four"},
                   {"555+1234 567", "five five five one two three four, five six seven"},
                   {"+ 1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
                   {"1-800-FLOWERS", "one, eight hundred, FLOWERS"},
                   {"1-800-GO-PIZZA", "one, eight hundred, GO PIZZA"},
                   {"CALL-555-1234", "CALL five hundred fifty five, one thousand two hundred thirty four"},
                   {"5551234567", declines},
                   {"555-12", declines},
                   {"555-123-4567 x12", declines},
                   {"555-123-4567 ext 12", declines},
                   {"1-800-flowers", declines},
                   {"1-800-FLOWERS2", declines},
                   {"555_123_4567", declines},
                   {"", declines},
               });
}

TEST(TnSerial, Table) {
  expect_table(en::serial::parse, {
                                       {"ABC123", "ABC one two three"},
                                       {"R2D2", "R two D two"},
                                       {"X100", "X one hundred"},
                                       {"B-52", "B-fifty two"},
                                       {"SN-00451", "SN-zero zero four five one"},
                                       {"AB07", "AB zero seven"},
                                       {"#1", "hash one"},
                                       {"100%", "one hundred percent"},
                                       {"$5", "dollar five"},
                                       {"A&B2", "A and B two"},
                                       {"12-34", "twelve-thirty four"},
                                       {"X/12", "X/twelve"},
                                       {"A3", "A three"},
                                       {"A-1", "A-one"},
                                       {"a1", "a one"},
                                       {"12345", "one two three four five"},
                                       {"1234", "one thousand two hundred thirty four"},
                                       {"0123", "zero one two three"},
                                       {"60/s", "sixty per S"},
                                       {"5/M", "five per M"},
                                       {"60/sec", "sixty/sec"},
                                       {"a=1", "a equals one"},
                                       {"A1", declines},
                                       {"MP2", declines},
                                       {"B0", declines},
                                       {"ABC", declines},
                                       {"A.1", declines},
                                       {"A 1", declines},
                                       {"A,1", declines},
                                       {"99999999999999999999/s", declines},
                                       {"X90000000000000000000", declines},
                                       {"", declines},
                                   });
}
