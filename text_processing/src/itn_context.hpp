// What the words around a span say about its spoken-to-written reading inside a sentence: which
// number words belong together, when "one" or "second" is a word, when a clock time is meant, when
// a spoken mark is a mark, and when a title is a title. Every rule reads the facts that
// `itn_words::SentenceWords` found once for the sentence, by token index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "itn_words.hpp"

namespace text_processing::itn_context {

namespace fact = itn_words;

// A span, tokens [s, e) of a sentence, and the words around it.
struct Near {
  const itn_words::SentenceWords& w;
  std::ptrdiff_t s;
  std::ptrdiff_t e;
  // The token before the span ends a reading already written ("at 07:30 | one hundred people"):
  // a number word there belongs to that reading, not to the span's number.
  bool after_reading = false;

  // The k-th token before the span and after it, lower case; "" past either end of the text.
  std::string_view prev(std::ptrdiff_t k = 1) const { return w.lower(s - k); }
  std::string_view next(std::ptrdiff_t k = 1) const { return w.lower(e - 1 + k); }
  std::string_view prev_typed() const { return w.typed(s - 1); }
  std::string_view next_typed() const { return w.typed(e); }
  bool prev_is(std::uint64_t facts, std::ptrdiff_t k = 1) const { return w.is(s - k, facts); }
  bool next_is(std::uint64_t facts, std::ptrdiff_t k = 1) const { return w.is(e - 1 + k, facts); }
  // The span's own tokens.
  std::string_view at(std::ptrdiff_t k) const { return w.lower(s + k); }
  bool at_is(std::ptrdiff_t k, std::uint64_t facts) const { return w.is(s + k, facts); }
  std::ptrdiff_t size() const { return e - s; }
  // The token before the span opens the text or a sentence (or there is none).
  bool prev_at_start() const { return s <= 1 || w.is(s - 2, fact::opens_sentence); }
};

// "one" ... "nineteen", "twenty" ... "ninety", "hundred" and the scale words, and "oh".
bool is_number_word(std::string_view lower);
// "zero", "oh", "o", "one" ... "nine".
bool is_digit_word(std::string_view lower);

// A number is read from a whole run of number words or not at all: "four fifty" is neither 4 nor 50.
bool whole_number_run(const Near& a);

// "one" as a pronoun or in a set phrase: "one of them", "no one", "this one", "one day".
bool one_stays_a_word(const Near& a);

// An ordinal word in a set phrase or as a unit of time: "a second opinion", "at first".
bool ordinal_stays_a_word(std::string_view ordinal, const Near& a);

// A clock reading without a.m., p.m., o'clock or a "past"/"to" phrase is a time only after a word
// that introduces one ("at four fifty", "until seven thirty").
bool plain_time_reads_here(std::string_view span_lower, const Near& a);
bool after_time_word(const Near& a);
// The words before a span that make it the time of a whole time phrase: "at", "until", "before"
// and the like, or "it is" ("it's", "it was", "the time is"). Two bare numbers with "to" between
// them ("ten to five") are a clock reading only here or with "a.m.", "p.m." or "o'clock".
bool opens_a_time_phrase(const Near& a);
// The span is the hour of a longer time phrase ("quarter past seven", "ten to six"): read whole
// or not at all, never the hour alone.
bool ends_a_time_phrase(const Near& a);

// The span ends a noun phrase: a determiner or a number opens a phrase within the three words
// before it, with only words that can modify a noun between. `strong` when a word before it can
// only be a modifier (a count before a singular noun, an adjective, a participle): then the phrase
// cannot end before the span ("the five year period", "a trial period").
struct NounPhrase {
  bool head = false;
  bool strong = false;
};
NounPhrase noun_phrase_before(const Near& a);
// The word after the span goes on with the clause (a verb, an adverb, a preposition), rather than
// opening a new phrase (a determiner, a pronoun, a conjunction) or ending the text.
bool continues_clause(const Near& a);
// The operator word at token `op` ("plus", "times", "equals") joins two bare numbers, as in a sum
// ("two plus two equals four"), not numbers that count things ("these four plus four more").
bool is_sum_at(const itn_words::SentenceWords& w, std::ptrdiff_t op);

// A spoken mark in a sentence: whether it is written as the mark, and whether the mark joins the
// word before or after it.
struct MarkUse {
  bool join_before = false;
  bool join_after = false;
};
std::optional<MarkUse> mark_use(std::string_view spoken, std::string_view mark, const Near& a);

// A title ("doctor", "missus", "mister" ...) is abbreviated only before a name, whatever word
// comes before it, and never where the words before it make it a noun or a verb ("the doctor
// Smith recommended", "The dog misses Bob"): the name it stands before, as typed, or nothing.
std::optional<std::string_view> title_before_name(std::string_view title, const Near& a);

// A street follows the span: a name of one to four words, then a street word ("Elm Street", "West
// Forty Second St"). The token of the street word.
std::optional<std::ptrdiff_t> street_after(const Near& a);
// The span is the house number of the street after it ("four fifty six Elm Street" -> "456"): a
// whole run of number words, spoken in pieces, or after "at", "to" or "from" where the street ends
// the phrase. The number as written.
std::optional<std::string> house_number(const Near& a);

// A letter after a house or apartment number, or after a labelled number, joins it: "apartment
// six B" -> "6B", "seat twelve C" -> "12C", "four B Elm Street" -> "4B". The span is the number and
// the letter; the number and letter as written.
std::optional<std::string> number_with_letter(const Near& a);
// A telephone number spoken in groups parted by commas or a spoken dash ("five five five, one two
// three four", "five five five dash one two three four"): groups of digit words in a telephone's
// shape (3-4, 3-3-4, 1-3-3-4), after "plus" a country code first; the whole run of groups. The
// number as written.
std::optional<std::string> telephone_in_groups(const Near& a);

// The span is an e-mail address read whole: a name after the words that introduce it ("email me
// at", "write to", "my address is"), of pieces joined by "dot", "underscore" or "dash" that may hold
// numbers ("anna two thousand"), then "at" and a domain that ends the address. The address as
// written.
std::optional<std::string> email_address(const Near& a);
// The words of the span are a domain and nothing else: labels joined by "dot", "dash", "slash" or
// "colon", each of spelled letters and at most one word ("e xample dot com"), so that no prose word
// around it is glued on ("visit example dot com").
bool domain_words_hold(const Near& a);

// The rules of careful prose for numbers (the common style guides):
// Two numbers with "to" between them that are no clock time: a score or a ratio ("won three to
// one", "ten to five at halftime"), a range (before a noun, "two to three days", or after "from" or
// "between"), or, with nothing before them that says which, as spoken ("Ten to five, and still no
// word").
enum class NumberPair { score, range, spoken };
std::optional<NumberPair> number_pair(const Near& a);
// A lone number from zero to nine, or a lone ordinal from first to ninth, stays a word unless it
// labels something ("page one"), counts in a score ("won three to one") or a sum ("two plus two").
bool small_number_stays_a_word(const Near& a);
// Two numbers side by side are never one: "four five", "two twenty", "eleven twelve" (a year such
// as "nineteen eighty four" or "twenty twenty" is one). Only the words before a spoken "point"
// count: the digits after it are spoken one by one.
bool joins_separate_numbers(const Near& span);
// The span ends inside a longer number: the word after it goes on with the span's last number
// word ("one | hundred", "eight | point five", "a hundred | fourteen thousand", "nineteen hundred |
// and five"), so a shorter reading would take a piece of the next number ("five dollars one
// hundred" is never "$5.01 hundred"). Or it starts inside one ("two hundred and | seventy").
bool ends_inside_a_number(const Near& span);
bool starts_inside_a_number(const Near& span);
// A scale word without a number before it is a word: "a thousand years", "several billion".
bool opens_with_bare_scale(const Near& span);
// The span is the minutes or the hour of a time phrase that the time class does not read ("ten
// after three"): neither is a number of its own.
bool minutes_of_a_time_phrase(const Near& a);
// A unit is a unit only after a measure: a unit that also names things one counts ("four feet" of
// an animal) is one only where the words show a measured extent ("six feet tall", "about four
// feet", "four feet of snow").
bool unit_measures_here(const Near& a);
// A month that is also a verb ("may", "march") opens a date only where it can be the month.
bool date_reads_here(const Near& a);
// Number words read as a year only where a year can stand: not before a currency, a percent or a
// unit, and "two thousand" before a noun is a count.
bool year_reads_here(const Near& a);
// The span opens the cents of an amount whose dollars stay as spoken ("a dollar and five cents",
// "a hundred dollars and seventeen cents"): the cents are never read as an amount of their own.
bool cents_of_spoken_dollars(const Near& a);
// After a word that names a price ("costs", "paid", "sold for") two numbers are dollars and cents:
// "it costs nine ninety nine" is "$9.99".
std::optional<std::string> price_after_money_word(const Near& a);
// Units of time stay words ("two hours" is never "2 h"): whether a measure's written form is a
// duration.
bool is_duration(std::string_view written_measure);
// A network address or a version spoken in groups joined by "dot", each group read from its own
// number words ("one hundred ninety two", "one nine two", "zero"); the whole span or nothing.
std::optional<std::string> dotted_groups(std::string_view span_lower);

}  // namespace text_processing::itn_context
