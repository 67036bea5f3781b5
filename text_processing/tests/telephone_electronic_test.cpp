#include "itn/en/electronic.hpp"
#include "itn/en/telephone.hpp"

#include "table.hpp"

namespace en = text_processing::itn::en;
using tp_test::declines;

TEST(Telephone, ClassTable) {
  tp_test::expect_table(en::telephone::parse,
                        {
                            {"five five five one two three four", "555-1234"},
                            {"eight hundred five five five one two one two", declines},
                            {"plus four four two zero seven nine four six zero nine five eight",
                             "+44 207-946-0958"},
                            {"plus forty four two zero seven nine four six zero nine five eight",
                             "+44 207-946-0958"},
                            {"one two three", "123"},
                            {"one two", declines},
                            {"five", declines},
                            {"one hundred", declines},
                            {"plus one two", declines},
                            // No country code but 1 begins with a one: +1 before a whole number.
                            {"plus one two one two five five five one two three four", "+1 212-555-1234"},
                            // No word is left out of a number.
                            {"plus hello five", declines},
                            {"call five five five one two three four", declines},
                            {"four fifty six elm street", declines},
                            // Pairs are a telephone number only of its length.
                            {"ten ten", declines},
                            {"ten seventeen", declines},
                            {"ten ninety four", declines},
                            {"twenty three four", declines},
                            {"five five five twelve twelve", "555-1212"},
                            {"four one five five five five twelve thirty four", "415-555-1234"},
                            {"one two three four five six seven eight nine zero", "123-456-7890"},
                            {"one eight hundred", declines},
                            {"double oh seven", "007"},
                            {"one nine two dot one six eight dot zero dot one", "192.168.0.1"},
                            {"one twenty seven dot zero dot zero dot one", "127.0.0.1"},
                            {"triple one dot two", "1.2"},
                            {"one, two, three", declines},
                            {"one point two dot three", declines},
                            {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
                            {"my SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
                            {"ssn one two three four five six seven eight nine zero", "ssn is 123-45-6789"},
                            {"ssn one two three four five six seven eight", declines},
                            {"r t x four zero nine zero", "RTX 4090"},
                            {"u s b three", "USB 3"},
                            {"one two three a b c", "123abc"},
                            {"one nine two zero x one zero eight zero", "1920x1080"},
                            {"width x five", "width x5"},
                            {"one two a b three", "12ab3"},
                            {"t nineteen eighty four", "t 19804"},
                            {"hello world", declines},
                        });
}

TEST(Telephone, Groupings) {
  // 11 digits and 12 or more take their own shapes.
  EXPECT_EQ(en::telephone::parse_phone_number("one two three four five six seven eight nine zero one"),
            "1-234-567-8901");
  EXPECT_EQ(en::telephone::parse_phone_number("one two three four five six seven eight nine zero one two"),
            "123 4567 8 9012");
  EXPECT_EQ(en::telephone::parse_phone_number("one two three four"), "123-4");
  EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("triple five"), "555");
  EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("twenty three four"), "234");
  EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("double ten"), "1010");
  EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("call five five five"), "555");
  EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("hello"), std::nullopt);
}

TEST(Telephone, GroupedNumbers) {
  tp_test::expect_table(en::telephone::parse_grouped_phone_number,
                        {
                            {"eight hundred five five five one two one two", "800-555-1212"},
                            {"one eight hundred five five five one two one two", "1-800-555-1212"},
                            {"plus one eight hundred five five five one two one two", "+1 800-555-1212"},
                            {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
                            {"two one two five five five nineteen hundred", "212-555-1900"},
                            // A group spoken as one is never split: "180-0555", "5551-800".
                            {"one eight hundred five five five", declines},
                            {"five five eight hundred five five five", declines},
                            {"five five five one eight hundred", "555-1800"},
                            {"plus one two", declines},
                            {"eight hundred twelve", declines},
                        });
}

TEST(Electronic, ClassTable) {
  tp_test::expect_table(en::electronic::parse,
                        {
                            {"john dot smith at example dot com", "john.smith@example.com"},
                            {"h t t p s colon slash slash example dot com", "https://example.com"},
                            {"http colon slash slash www dot example dot org", "http://www.example.org"},
                            {"w w w dot example dot com", "www.example.com"},
                            {"example dot net", "example.net"},
                            {"Example dot COM", "Example.COM"},
                            {"e xample dot com", "example.com"},
                            {"example dot com slash docs", "example.com/docs"},
                            {"example dot com for more", "example.com for more"},
                            {"example dot com slash page2", "example.com/ page2"},
                            {"meet at noon", declines},
                            {"h t t p colon slash slash a at example dot com", "httpcolonslashslasha@example.com"},
                            {"a dot", declines},
                            {"w w w dot", declines},
                            {"j o e at o mail dot example", "j0e@omail.example"},
                            {"dot net at example dot com", "dot net@example.com"},
                            {"mary underscore jones at example dot com", "mary_jones@example.com"},
                            {"J Smith two at example dot com", "JSmith2@example.com"},
                            // Prose around "at ... dot" is no address.
                            {"look at the dot product", declines},
                            {"she is at the dot com party", declines},
                            {"one two three four five six seven eight nine ten eleven at example dot com",
                             declines},
                        });
}

TEST(Electronic, DomainPart) {
  EXPECT_EQ(en::electronic::parse_domain_part_with_case("w w w dot example"), "www.example");
  EXPECT_EQ(en::electronic::parse_domain_part_with_case(""), "");
  EXPECT_EQ(en::electronic::parse_domain_part_with_case("the end"), "the end");
}
