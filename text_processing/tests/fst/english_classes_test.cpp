// English sentences of the classes that are easy to misread: hyphens and dashes, grouped digits,
// abbreviations, roman numerals, and units and symbols, with what a careful reader says for them.
#include "Sentences.hpp"

TEST(EnglishClasses, HyphensAndDashesJoinNamesAndRanges) {
  tp_test::expect_spoken("en", {
      {"The I-95 was closed after the crash.", "The I ninety five was closed after the crash."},
      {"The F-16 flew over the base.", "The F sixteen flew over the base."},
      {"It was a 2-for-1 deal at the store.", "It was a two for one deal at the store."},
      {"Kids aged 8-12 can join.", "Kids aged eight to twelve can join."},
      {"Temperatures fell to -7 degrees.", "Temperatures fell to minus seven degrees."},
      {"The rate rose by .25 points.", "The rate rose by point two five points."},
      {"Use a 5-lb bag of flour.", "Use a five pound bag of flour."},
      {"Well-known author Mary-Kate spoke.", "Well-known author Mary-Kate spoke."},
      // Two amounts written together are still two words apart.
      {"Bets: $1$1$5.", "Bets: one dollar one dollar five dollars."},
  });
}

TEST(EnglishClasses, DigitGroupsAreOneNumber) {
  tp_test::expect_spoken("en", {
      {"The city has 1,250,000 residents.", "The city has one million two hundred fifty thousand residents."},
      {"About 3\u00A0400 people attended.", "About three thousand four hundred people attended."},
      {"The lake holds 2\u202F500\u202F000 liters.", "The lake holds two million five hundred thousand liters."},
      {"She paid 12,000 for it.", "She paid twelve thousand for it."},
  });
}

TEST(EnglishClasses, AbbreviationsAreReadOut) {
  tp_test::expect_spoken("en", {
      {"Dr. Nguyen met Mr. and Mrs. Smith at 10 a.m.", "doctor Nguyen met mister and missus Smith at ten AM."},
      {"See you at 9 p.m. tomorrow.", "See you at nine PM tomorrow."},
      {"She lives at 42 Elm St. in Springfield.", "She lives at forty two Elm Street in Springfield."},
      {"Send it to 1600 Pennsylvania Ave. NW, Washington.",
       "Send it to sixteen hundred Pennsylvania Avenue Northwest, Washington."},
      {"See p. 12 and Fig. 3 for details.", "See page twelve and figure three for details."},
      {"We need eggs, milk, etc. for the cake.", "We need eggs, milk, et cetera for the cake."},
      {"Prof. Okafor joined Acme Inc. last year.", "professor Okafor joined Acme incorporated last year."},
  });
}

TEST(EnglishClasses, RomanNumeralsWhereAWriterMeansThem) {
  tp_test::expect_spoken("en", {
      {"Henry VIII had six wives.", "Henry the eighth had six wives."},
      {"Queen Elizabeth II died in 2022.", "Queen Elizabeth the second died in twenty twenty two."},
      {"Read Chapter XII tonight.", "Read Chapter twelve tonight."},
      {"Super Bowl LVII was exciting.", "Super Bowl fifty seven was exciting."},
      {"Pope John Paul II visited Poland.", "Pope John Paul the second visited Poland."},
  });
}

TEST(EnglishClasses, UnitsAndSymbols) {
  tp_test::expect_spoken("en", {
      {"The store is open 24/7.", "The store is open twenty four seven."},
      {"Buy 1/2 kg of flour and wait ½ hr.", "Buy half a kilogram of flour and wait half an hour."},
      {"Our Q3 revenue beat estimates.", "Our Q three revenue beat estimates."},
      {"She's the #1 seller in the state.", "She's the number one seller in the state."},
      {"He is 6'2\" tall.", "He is six feet two inches tall."},
      {"Rent is $1,200/month.", "Rent is one thousand two hundred dollars per month."},
      {"Prices range from $5-$10.", "Prices range from five dollars to ten dollars."},
      {"The board is 12 in wide.", "The board is twelve inches wide."},
      {"3 in 10 adults agree.", "three in ten adults agree."},
  });
}
