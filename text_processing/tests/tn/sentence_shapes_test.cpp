// Everyday sentences whose numbers the written-to-spoken sentence driver reads by their shape and
// the words around them: telephone and emergency numbers, designations and seasons, heights, page
// and number abbreviations and dates written with a slash.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "text_processing.h"
#include "tn_driver.hpp"

namespace shapes_test {

struct Row {
  const char* in;
  const char* out;
};

std::string spoken(const char* s) {
  std::unique_ptr<char, void (*)(char*)> r(tp_tn_normalize_sentence(s), tp_free_string);
  return r ? std::string(r.get()) : std::string("(null)");
}

void expect_sentences(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_EQ(spoken(r.in), r.out) << r.in;
    // Asking every class gives the same reading as the screened driver.
    EXPECT_EQ(text_processing::tn_normalize_sentence_unscreened(r.in, 16), r.out) << r.in;
  }
}

}  // namespace shapes_test

using shapes_test::expect_sentences;

// Digit groups apart by spaces are a telephone number where their lengths are a telephone's, a
// trunk zero leads them or a word announces a number; other numbers side by side stay numbers.
// The emergency and service numbers are said digit by digit where a call is meant.
// Models after their maker or letters, emergency numbers after their label, and a month and its
// day after a preposition of time.
TEST(TnSentenceShapes, NumbersNamedByTheirShapeOrLabel) {
  expect_sentences({
      {"911 is free from any phone.", "nine one one is free from any phone."},
      {"We sold Boeing 787 jets.", "We sold Boeing seven eighty seven jets."},
      {"We gave Jones 257 dollars.", "We gave Jones two hundred and fifty seven dollars."},
      {"In November 682 people voted.", "In November six hundred and eighty two people voted."},
      {"The XVII 891 copies sold.", "The XVII eight hundred and ninety one copies sold."},
      {"Dial 112 now.", "Dial one one two now."},
  });
}

TEST(TnSentenceShapes, TelephoneAndEmergencyNumbers) {
  expect_sentences({
      {"Call me at 555 867 5309 after lunch.",
       "Call me at five five five, eight six seven, five three zero nine after lunch."},
      {"The front desk is 212 555 0147.", "The front desk is two one two, five five five, zero one four seven."},
      {"Ring the London office on 020 7946 0958.",
       "Ring the London office on zero two zero, seven nine four six, zero nine five eight."},
      {"My mobile is 0412 345 678.", "My mobile is zero four one two, three four five, six seven eight."},
      {"Call us on 6123 4567 while you are in Singapore.",
       "Call us on six one two three, four five six seven while you are in Singapore."},
      {"Dial +1 415 555 2671 from abroad.",
       "Dial plus one, four one five, five five five, two six seven one from abroad."},
      {"In 2020 4500 jobs were lost.", "In twenty twenty four thousand five hundred jobs were lost."},
      {"By 2019 1200 families had moved away.", "By twenty nineteen one thousand two hundred families had moved away."},
      {"Please call 911 if anyone is hurt.", "Please call nine one one if anyone is hurt."},
      {"She dialed 999 and asked for an ambulance.", "She dialed nine nine nine and asked for an ambulance."},
      {"In Australia, ring 000 in an emergency.", "In Australia, ring triple zero in an emergency."},
      {"Dial 112 from any phone in Europe.", "Dial one one two from any phone in Europe."},
      {"The 911 operator kept him calm.", "The nine one one operator kept him calm."},
      {"Call 311 to report a broken streetlight.", "Call three one one to report a broken streetlight."},
      {"If you need help, text 988.", "If you need help, text nine eight eight."},
      {"Call 911 or 112, whichever works.", "Call nine one one or one one two, whichever works."},
      {"If the alarm sounds, ring them on 999.", "If the alarm sounds, ring them on nine nine nine."},
      {"She called 150 customers last week.", "She called one hundred and fifty customers last week."},
      {"The bill passed with 311 votes.", "The bill passed with three hundred and eleven votes."},
  });
}

// Models, flights and two-year seasons are names: their digit groups are said as such names are.
TEST(TnSentenceShapes, DesignationsAndSeasons) {
  expect_sentences({
      {"The Boeing 737-800 is a workhorse.", "The Boeing seven thirty seven eight hundred is a workhorse."},
      {"An Airbus A350-900 landed at dawn.", "An Airbus A three fifty nine hundred landed at dawn."},
      {"We flew an A321 to Lisbon.", "We flew an A three twenty one to Lisbon."},
      {"He shoots with a Nikon D850.", "He shoots with a Nikon D eight fifty."},
      {"Flight BA 117 to New York is boarding.", "Flight BA one seventeen to New York is boarding."},
      {"Flight 370 vanished in 2014.", "Flight three seventy vanished in twenty fourteen."},
      {"Her flight, UA902, was two hours late.", "Her flight, UA nine oh two, was two hours late."},
      {"He drives a Ford F-150.", "He drives a Ford F one fifty."},
      {"Take I-405 north to the airport.", "Take I four oh five north to the airport."},
      {"The 2019-20 season ended early.", "The twenty nineteen twenty season ended early."},
      {"She starred in the 2009-10 season.", "She starred in the two thousand nine ten season."},
      {"The 1999-00 budget was tight.", "The nineteen ninety nine two thousand budget was tight."},
      {"Our 2024/25 fiscal year starts in July.", "Our twenty twenty four twenty five fiscal year starts in July."},
      {"The 2022\u201323 winter was mild.", "The twenty twenty two twenty three winter was mild."},
      {"Prices rose from 1990\u20132000.", "Prices rose from nineteen ninety to two thousand."},
      {"The 2020-25 plan is ambitious.", "The twenty twenty to twenty five plan is ambitious."},
      {"Read pages 125-200 tonight.", "Read pages one hundred and twenty five to two hundred tonight."},
  });
}

// Heights in feet and inches, the abbreviations that number pages, volumes and the like, and
// dates of a month and a day: the readings the grammar gives them.
TEST(TnSentenceShapes, HeightsNumberedAbbreviationsAndSlashDates) {
  expect_sentences({
      {"He is 6'2\" and very fast.", "He is six feet two inches and very fast."},
      {"She stands 5' 4\" in heels.", "She stands five feet four inches in heels."},
      {"The shelf is 1'6\" wide.", "The shelf is one foot six inches wide."},
      {"He was 5\u203211\u2033 at sixteen.", "He was five feet eleven inches at sixteen."},
      {"See p. 12 for the chart.", "See page twelve for the chart."},
      {"The proof is on pp. 40-45.", "The proof is on pages forty to forty five."},
      {"Read Vol. 3 before Ch. 7.", "Read volume three before chapter seven."},
      {"As Fig. 2 shows, sales fell.", "As figure two shows, sales fell."},
      {"He finished #1 in the league.", "He finished number one in the league."},
      {"No. I will not go.", "No. I will not go."},
      {"The deadline is 1/15.", "The deadline is january fifteenth."},
      {"We moved in on 7/4 and left on 12/25.", "We moved in on july fourth and left on december twenty fifth."},
      {"Only 1/15 of the budget is left.", "Only one fifteenth of the budget is left."},
      {"Use a 3/16 drill bit.", "Use a three sixteenths drill bit."},
      {"Add 1/2 cup of milk.", "Add one half cup of milk."},
      {"The store is open 24/7.", "The store is open twenty four seven."},
  });
}
