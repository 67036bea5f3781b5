// Dictated English sentences through the sentence driver, each with the text a careful person would
// type for it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST(Dictation, SentencesBeyondAscii) { expect_sentences(tp_test::kDictationBeyondAscii); }

// A long dictation of one piece said again and again reads as each piece reads alone, whether the
// piece changes or stays as spoken.
TEST(Dictation, ALongRepeatedTextReadsAsItsPiecesAlone) {
  const char* pieces[] = {
      "dot", "point", "percent", "cents", "w w w", "h t t p",
      "see example dot com and", "Jos\u00e9 paid five dollars and twenty cents.",
      "the caf\u00e9 \U0001F600 opens at seven thirty p m.", "\u6771\u4eac twenty one",
  };
  for (const char* piece : pieces) {
    const std::string alone = text_processing::normalize_sentence_inner(piece, 16, false, false);
    std::string spoken, written;
    while (spoken.size() < 16 * 1024) {
      if (!spoken.empty()) spoken += ' ', written += ' ';
      spoken += piece;
      written += alone;
    }
    EXPECT_EQ(text_processing::normalize_sentence_inner(spoken, 16, false, false), written) << piece;
  }
}

namespace {

// The driver skips the classes whose screens show they would decline; on random mixes of the words
// every class looks for, it must give what asking every class gives.
void expect_screens_change_nothing(const std::vector<const char*>& pieces, unsigned seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 14);
    for (int k = 0; k < n; ++k) {
      if (k > 0 && rng() % 5 != 0) s += ' ';
      s += pieces[rng() % pieces.size()];
    }
    const bool aviation = rng() % 4 == 0, keep_second = rng() % 4 == 0;
    EXPECT_EQ(text_processing::normalize_sentence_inner(s, 16, aviation, keep_second),
              text_processing::normalize_sentence_unscreened(s, 16, aviation, keep_second))
        << s << " aviation " << aviation << " keep_second " << keep_second;
  }
}

const std::vector<const char*> kScreenedPieces = {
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

}  // namespace

TEST(Dictation, ScreensChangeNothing) {
  expect_screens_change_nothing(kScreenedPieces, 7);
  // A year read from "one thousand" or "two thousand" takes a word glued to "thousand" with it.
  for (const char* s : {"one thousandlakh", "in two thousandand five we", "two thousandfive", "one thousandx dot"})
    EXPECT_EQ(text_processing::normalize_sentence_inner(s, 16, false, false),
              text_processing::normalize_sentence_unscreened(s, 16, false, false))
        << s;
}

// Words beyond ASCII beside them: letters whose lower case is longer or shorter, or ASCII (the
// Kelvin sign), a capital sigma whose lower case depends on the letters around it, marks, symbols
// and bytes that are no UTF-8.
TEST(Dictation, ScreensChangeNothingBeyondAscii) {
  std::vector<const char*> pieces = kScreenedPieces;
  for (const char* p : {"caf\u00e9", "JOS\u00c9", "\u039f\u0394\u039f\u03a3", "\u03a3", "'", "\u2019", "\u212Ailometers",
                        "\u212A", "F\u0130VE", "\u0130", "\u65e5\u672c", "\U0001F600", "\u00a7", "\u2013", "\u00bd",
                        "e\u0301", "\u00c9MAIL", "\ue000", "\u00df", "\u1e9e", "\ufb01", "\u2126", "\xff", "\u00a0"})
    pieces.push_back(p);
  expect_screens_change_nothing(pieces, 11);
}
