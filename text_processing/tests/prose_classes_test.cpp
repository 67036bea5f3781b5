// The readings that prose and dictation tell apart, class by class: for each, sentences whose words
// must stay as they are, and dictated sentences that must be written. Each class prints how many of
// its sentences pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "itn_driver.hpp"
#include "tables/sentence_tables.hpp"

namespace {

using tp_test::ProseClass;

std::string through_driver(const std::string& s) { return text_processing::normalize_sentence_inner(s, 16, false, false); }

void expect_class(const ProseClass& c) {
  const char* name = c.name;
  std::size_t stays = 0, changes = 0;
  for (const char* s : c.stays) {
    const std::string got = through_driver(s);
    EXPECT_EQ(got, s) << name;
    stays += got == s;
  }
  for (const auto& [spoken, written] : c.changes) {
    const std::string got = through_driver(spoken);
    EXPECT_EQ(got, written) << name << ": " << spoken;
    changes += got == written;
  }
  std::printf("%s: %zu of %zu prose sentences stay, %zu of %zu dictated sentences change\n", name, stays,
              c.stays.size(), changes, c.changes.size());
}

}  // namespace

TEST(ProseClasses, SpokenMarksAreMarksOnlyWhereDictated) { expect_class(tp_test::kSpokenMarks); }

TEST(ProseClasses, TitlesOnlyBeforeANameAndNeverAsAVerb) { expect_class(tp_test::kTitles); }

TEST(ProseClasses, ScaleWordsOrdinalsAndUnitsReadWhole) { expect_class(tp_test::kScaleWordsOrdinalsAndUnits); }

TEST(ProseClasses, YearsWhereAYearCanStandAndMoneyAsOneAmount) { expect_class(tp_test::kYearsAndMoney); }

TEST(ProseClasses, AddressesAndPhoneNumbersInGroupsReadWhole) { expect_class(tp_test::kAddressesAndTelephoneNumbers); }

TEST(ProseClasses, ClockTimesInATimePhraseAndPricesAfterAMoneyWord) { expect_class(tp_test::kClockTimesAndPrices); }

TEST(ProseClasses, HouseNumbersBeforeAStreetAndClockTimesInATimePhrase) { expect_class(tp_test::kHouseNumbers); }

TEST(ProseClasses, EmailAddressesReadWhole) { expect_class(tp_test::kEMailAddresses); }

TEST(ProseClasses, TitlesBeforeANameAfterAnyWord) { expect_class(tp_test::kTitlesAfterAnyWord); }

TEST(ProseClasses, TelephoneNumbersWithAPrefixInOneStyle) { expect_class(tp_test::kTelephonePrefixes); }

TEST(ProseClasses, NumberPairsAreTimesYearsOrWords) { expect_class(tp_test::kNumberPairs); }
