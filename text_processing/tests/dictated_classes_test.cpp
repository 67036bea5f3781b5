// Dictation through the C interface, class by class: for each, sentences that must come out as
// spoken and dictated sentences that must be written. The package's bridge runs the same tables.
#include <gtest/gtest.h>

#include <string>

#include "tables/sentence_tables.hpp"
#include "text_processing.h"

namespace {

std::string through_c_interface(const char* s) {
  char* out = tp_normalize_sentence(s);
  std::string text = out ? out : "(null)";
  tp_free_string(out);
  return text;
}

void expect_class(const tp_test::ProseClass& c) {
  for (const char* s : c.stays) EXPECT_EQ(through_c_interface(s), s) << c.name;
  for (const auto& [spoken, written] : c.changes) EXPECT_EQ(through_c_interface(spoken), written) << c.name;
}

}  // namespace

TEST(DictatedClasses, NumbersAreReadWholeOrLeftAsSpoken) { expect_class(tp_test::kWholeNumbers); }

TEST(DictatedClasses, WrittenFormsAsTheTablesWriteThem) { expect_class(tp_test::kWrittenForms); }

TEST(DictatedClasses, ALetterJoinsAHouseOrApartmentNumber) { expect_class(tp_test::kNumbersWithLetters); }

TEST(DictatedClasses, TelephoneNumbersInPartedGroups) { expect_class(tp_test::kTelephoneGroups); }

TEST(DictatedClasses, MoneyWithItsCents) { expect_class(tp_test::kMoneyWithCents); }

TEST(DictatedClasses, MarksAtEveryClauseBoundary) { expect_class(tp_test::kMarksAtClauseBoundaries); }

TEST(DictatedClasses, AMarkWordIsTheNounWhereItIsTheObject) { expect_class(tp_test::kMarkWordsAsNouns); }
