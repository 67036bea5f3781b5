#include <gtest/gtest.h>

#include "tn/en/address.hpp"
#include "tn_table.hpp"

namespace en = text_processing::tn::en;
using tn_test::declines;
using tn_test::expect_table;

TEST(TnAddress, HouseNumber) {
  const std::vector<tn_test::Case> numbers = {
      {"123", "one twenty three"}, {"105", "one zero five"},     {"1905", "nineteen zero five"},
      {"1600", "sixteen hundred"}, {"2005", "two thousand five"}, {"12", "twelve"},
      {"0", "zero"},               {"4294967296", declines},      {"12A", declines},
  };
  expect_table(en::address::read_house_number, numbers);
}

TEST(TnAddress, Table) {
  expect_table(en::address::parse,
               {
                   {"123 Main St", "one twenty three Main Street"},
                   {"456 N Oak Ave", "four fifty six North Oak Avenue"},
                   {"789 5th Ave, New York, NY 10001",
                    "seven eighty nine fifth Avenue, New York, New York one zero zero zero one"},
                   {"1 Cherry Tree Way", "one Cherry Tree Way"},
                   {"742 Maple ter, Springfield, IL 62704",
                    "seven forty two Maple Terrace, Springfield, Illinois six two seven zero four"},
                   {"10 Pine ST", "ten Pine Street"},
                   {"123 N Main St, Springfield, IL 62704",
                    "one twenty three North Main Street, Springfield, Illinois six two seven zero four"},
                   {"1600 Grand Ave, NW", "sixteen hundred Grand Avenue, NW"},
                   {"123 N St", "one twenty three North Street"},
                   {"123 n Main St", "one twenty three n Main Street"},
                   {"123 St", "one twenty three Street"},
                   {"5 Elm Rd, il 62704", "five Elm Road, il six two seven zero four"},
                   {"1234 Elm St, Austin, TX 78701-1234", "twelve thirty four Elm Street, Austin, Texas 78701-1234"},
                   {"100 Ocean Blvd", "one hundred Ocean Boulevard"},
                   {"101 Ocean Blvd", "one zero one Ocean Boulevard"},
                   {"42 42nd St", "forty two forty second Street"},
                   {"9 Route 66 Hwy", "nine Route 66 Highway"},
                   {"123 Main St.", declines},
                   {"123 Main St., Springfield", declines},
                   {"1600 Grand Ave NW", declines},
                   {"123 N", declines},
                   {"Main St", declines},
                   {"12A Main St", declines},
                   {"123 Main Street", declines},
                   {"123 Main, St", declines},
                   {"99999999999 Main St", declines},
                   {"123", declines},
                   {"", declines},
               });
}
