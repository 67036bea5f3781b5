// Dictated English sentences through the sentence driver, each with the text a careful person would
// type for it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "itn_driver.hpp"

namespace {

using Rows = std::vector<std::pair<const char*, const char*>>;

void expect_sentences(const Rows& rows) {
  for (const auto& [spoken, written] : rows)
    EXPECT_EQ(text_processing::normalize_sentence_inner(spoken, 16, false, false), written) << spoken;
}

}  // namespace

TEST(Dictation, NumbersInProse) {
  expect_sentences({
      {"I bought twenty five apples at the market", "I bought 25 apples at the market"},
      {"there were three hundred and twelve people in the hall", "there were 312 people in the hall"},
      {"the population is two million four hundred thousand", "the population is 2,400,000"},
      {"one million two hundred thousand people live there", "1,200,000 people live there"},
      {"three thousand four hundred fifty six people came", "3,456 people came"},
      {"the report has one hundred and five pages", "the report has 105 pages"},
      {"we have four fifty left in the account", "we have four fifty left in the account"},
      {"she counted two three and then stopped", "she counted two three and then stopped"},
      {"I have six and eight year old kids", "I have six and eight year old kids"},
      {"we adopted nine cats and two dogs", "we adopted nine cats and two dogs"},
      {"we adopted twelve cats and two dogs", "we adopted 12 cats and two dogs"},
      {"they planned a two day trip to the coast", "they planned a two day trip to the coast"},
      {"it took two and a half hours", "it took two and a half hours"},
      {"he is thirty years old", "he is 30 years old"},
      {"the score was two to one", "the score was 2 to 1"},
      {"page one of the book", "page 1 of the book"},
      {"chapter one is short", "chapter 1 is short"},
      {"I have one cat and two dogs", "I have one cat and two dogs"},
      {"oh two people came late", "oh two people came late"},
      {"back in twenty twenty we moved to Boston", "back in 2020 we moved to Boston"},
      {"the company was founded in nineteen ninety eight", "the company was founded in 1998"},
  });
}

TEST(Dictation, Prices) {
  expect_sentences({
      {"the ticket costs five dollars and fifty cents", "the ticket costs $5.50"},
      {"it was a fifteen dollar fee", "it was a $15 fee"},
      {"they raised two point five million dollars", "they raised $2.5 million"},
      {"a coffee is three dollars", "a coffee is $3"},
      {"I paid one hundred dollars for it", "I paid $100 for it"},
      {"the tip was seventy five cents", "the tip was $0.75"},
  });
}

TEST(Dictation, Times) {
  expect_sentences({
      {"the meeting starts at nine thirty", "the meeting starts at 09:30"},
      {"let's meet at ten fifteen tomorrow", "let's meet at 10:15 tomorrow"},
      {"the meeting is at eleven thirty", "the meeting is at 11:30"},
      {"the store is open until eight thirty", "the store is open until 08:30"},
      {"I will be there by seven forty five", "I will be there by 07:45"},
      {"we worked from nine to five", "we worked from nine to five"},
      {"the train leaves at six p m", "the train leaves at 06:00 p.m."},
      {"call me at five thirty in the evening", "call me at 05:30 p.m."},
      {"it is ten to five already", "it is 04:50 already"},
      {"the show starts at eight o'clock", "the show starts at 08:00"},
      {"we left at quarter past three", "we left at 03:15"},
      {"the bus comes at two oh five", "the bus comes at 02:05"},
  });
}

TEST(Dictation, TelephoneNumbers) {
  expect_sentences({
      {"my number is five five five one two three four", "my number is 555-1234"},
      {"call four one five two two two three three three three", "call 415-222-3333"},
      {"her phone is six five zero five five five zero one nine nine", "her phone is 650-555-0199"},
      {"dial plus four four two zero seven nine four six zero nine five eight", "dial +44 207-946-0958"},
  });
}

TEST(Dictation, DigitStrings) {
  expect_sentences({
      {"the zip code is one zero zero one seven", "the zip code is 10017"},
      {"send it to zip code zero two one three nine", "send it to zip code 02139"},
      {"the code is one two three four", "the code is 1234"},
      {"room two oh five is on the left", "room 205 is on the left"},
  });
}

TEST(Dictation, TheWordOne) {
  expect_sentences({
      {"one of them is broken", "one of them is broken"},
      {"no one came to the party", "no one came to the party"},
      {"I like this one better", "I like this one better"},
      {"one day we will travel the world", "one day we will travel the world"},
      {"they helped one another", "they helped one another"},
      {"they left one by one", "they left one by one"},
      {"at least one person must stay", "at least one person must stay"},
      {"any one of these will do", "any one of these will do"},
      {"the big one is mine", "the big one is mine"},
      {"I want one", "I want one"},
      {"one is never sure about these things", "one is never sure about these things"},
      {"give me one second", "give me one second"},
  });
}

TEST(Dictation, OrdinalsAndSetPhrases) {
  expect_sentences({
      {"just a second", "just a second"},
      {"can you wait a second", "can you wait a second"},
      {"I need a second opinion", "I need a second opinion"},
      {"on second thought let's stay home", "on second thought let's stay home"},
      {"it only took a split second", "it only took a split second"},
      {"first of all thank you", "first of all thank you"},
      {"at first I did not like it", "at first I did not like it"},
      {"the first one was better", "the first one was better"},
      {"a third of the cake is left", "a third of the cake is left"},
      {"the twenty first century", "the 21st century"},
      {"it happened on the fourth of July", "it happened on July 4"},
      {"I came second in the race", "I came second in the race"},
      {"I came twelfth in the race", "I came 12th in the race"},
  });
}

TEST(Dictation, Addresses) {
  expect_sentences({
      {"send it to john dot smith at example dot com", "send it to john.smith@example.com"},
      {"visit example dot com for details", "visit example.com for details"},
      {"ping one two seven dot zero dot zero dot one now", "ping 127.0.0.1 now"},
      {"the server is at one nine two dot one six eight dot zero dot one", "the server is at 192.168.0.1"},
      {"upgrade to version two dot five", "upgrade to version 2.5"},
  });
}

TEST(Dictation, PunctuationWords) {
  expect_sentences({
      {"really question mark", "really?"},
      {"are you coming question mark", "are you coming?"},
      {"that is amazing exclamation mark", "that is amazing!"},
      {"dear John comma thanks for the note period", "dear John, thanks for the note."},
      {"the list is as follows colon apples and bread", "the list is as follows: apples and bread"},
      {"sales grew ten percent last year", "sales grew 10% last year"},
      {"the rate is three point five percent", "the rate is 3.5%"},
      {"open parenthesis see below close parenthesis", "(see below)"},
      {"it is a well hyphen known fact", "it is a well-known fact"},
      {"two plus two equals four", "2 + 2 = 4"},
      {"the dot matrix printer is old", "the dot matrix printer is old"},
      {"the period ended yesterday", "the period ended yesterday"},
      {"the pipe burst last night", "the pipe burst last night"},
      {"what does the question mark mean", "what does the question mark mean"},
      {"add a dash of salt", "add a dash of salt"},
      {"hello period.", "hello period."},
  });
}

TEST(Dictation, Titles) {
  expect_sentences({
      {"she misses the bus every day", "she misses the bus every day"},
      {"he misses his family", "he misses his family"},
      {"Anna misses Paris", "Anna misses Paris"},
      {"the doctors met at noon", "the doctors met at noon"},
      {"the doctor will see you now", "the doctor will see you now"},
      {"Doctor Smith will see you now", "Dr. Smith will see you now"},
      {"I spoke with misses Johnson yesterday", "I spoke with Mrs. Johnson yesterday"},
      {"mister Brown is here", "Mr. Brown is here"},
      {"we visited saint Louis last year", "we visited St. Louis last year"},
      {"she is a saint", "she is a saint"},
      {"the saints won the game", "the saints won the game"},
  });
}

TEST(Dictation, PlainProse) {
  expect_sentences({
      {"I think we should meet again next week", "I think we should meet again next week"},
      {"please send the report to the whole team", "please send the report to the whole team"},
      {"nothing to change here", "nothing to change here"},
      {"the weather is nice today", "the weather is nice today"},
      {"we will see", "we will see"},
  });
}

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
