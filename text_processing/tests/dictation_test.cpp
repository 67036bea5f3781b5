// Dictated English sentences through the sentence driver, each with the text a careful person would
// type for it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "itn_driver.hpp"
#include "tables/sentence_tables.hpp"

namespace {

using tp_test::Rows;

void expect_sentences(const Rows& rows) {
  for (const auto& [spoken, written] : rows)
    EXPECT_EQ(text_processing::normalize_sentence_inner(spoken, 16, false, false), written) << spoken;
}

}  // namespace

TEST(Dictation, NumbersInProse) { expect_sentences(tp_test::kDictationNumbersInProse); }

TEST(Dictation, Prices) { expect_sentences(tp_test::kDictationPrices); }

TEST(Dictation, Times) { expect_sentences(tp_test::kDictationTimes); }

TEST(Dictation, TelephoneNumbers) { expect_sentences(tp_test::kDictationTelephoneNumbers); }

TEST(Dictation, DigitStrings) { expect_sentences(tp_test::kDictationDigitStrings); }

TEST(Dictation, TheWordOne) { expect_sentences(tp_test::kDictationTheWordOne); }

TEST(Dictation, OrdinalsAndSetPhrases) { expect_sentences(tp_test::kDictationOrdinalsAndSetPhrases); }

TEST(Dictation, Addresses) { expect_sentences(tp_test::kDictationAddresses); }

TEST(Dictation, PunctuationWords) { expect_sentences(tp_test::kDictationPunctuationWords); }

TEST(Dictation, Titles) { expect_sentences(tp_test::kDictationTitles); }

TEST(Dictation, PlainProse) { expect_sentences(tp_test::kDictationPlainProse); }

// The driver skips the classes whose screens show they would decline; on random mixes of the words
// every class looks for, it must give what asking every class gives.
TEST(Dictation, ScreensChangeNothing) {
  const char* pieces[] = {
      "twenty",  "one",     "hundred", "thousand", "million", "point",  "five",  "oh",     "o",      "double",
      "dot",     "at",      "dollars", "cents",    "dollar",  "won",    "yen",   "the",    "of",     "march",
      "first",   "second",  "third",   "quarter",  "quarters", "half",  "a",     "and",    "minus",  "p",
      "m",       "a m",     "o'clock", "past",     "to",      "until",  "from",  "percent", "kilometers",
      "miles per hour", "degrees celsius", "nineties", "b c", "e s t", "gmt", "question mark", "comma",
      "period",  "doctor",  "misses",  "saint",    "Smith",   "for example", "s and p", "r t x", "w w w",
      "h t t p s colon slash slash", "example", "com", "john", "plus", "equals", "seven", "eleven",
      "nineteen", "eighty", "four", "zero", "two", "three", "nine", "I", "went", "home", ".", ",", "?",
      "(", ")", "Twelve", "negative", "thirty", "fifty", "hash", "hyphen", "one's", "ten",
      "thirds", "hundredths", "halves", "fifth", "twentieth", "billion", "trillion", "lakh", "yuan", "c c",
      "square", "cubic", "per", "meters", "hour", "seconds", "in the morning", "twenties", "a d", "fourth",
      "slash", "colon", "underscore", "dash", "ssn", "Doctor", "MISTER", "One", "SECOND", "at sign",
      "Elm", "Street", "St", "lives", "Missus", "professor", "miss", "email", "me", "ten-year-olds", "Oak",
  };
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 14);
    for (int k = 0; k < n; ++k) {
      if (k > 0 && rng() % 5 != 0) s += ' ';
      s += pieces[rng() % std::size(pieces)];
    }
    const bool aviation = rng() % 4 == 0, keep_second = rng() % 4 == 0;
    EXPECT_EQ(text_processing::normalize_sentence_inner(s, 16, aviation, keep_second),
              text_processing::normalize_sentence_unscreened(s, 16, aviation, keep_second))
        << s << " aviation " << aviation << " keep_second " << keep_second;
  }
}
