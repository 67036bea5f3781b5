// What the spoken-to-written sentence driver knows of each word of a sentence, found once per
// sentence: its lower-case form and the word lists it belongs to (number words, determiners,
// prepositions, units, ...), looked up in one table built on first use. The readings that depend on
// the words around a span ask these facts by token index instead of scanning the sentence again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sentence.hpp"

namespace text_processing::itn_words {

// The lists a lower-case word belongs to.
enum Fact : std::uint64_t {
  // Number words.
  ones = 1ull << 0,         // "zero" ... "nineteen"
  tens = 1ull << 1,         // "twenty" ... "ninety"
  scale = 1ull << 2,        // "hundred", "thousand" ... "sextillion", "lakh", "crore"
  digit = 1ull << 4,        // "o", "oh", "zero", "one" ... "nine"
  number_word = 1ull << 5,  // ones, tens, scale words and "oh"
  end_number = 1ull << 6,   // a word that can end a number: number words and "o"
  ordinal = 1ull << 7,      // "first" ... "billionth"
  month = 1ull << 8,
  // Words around a number, a mark or a title.
  determiner = 1ull << 9,              // "the", "a", "my", "every" ...: a noun follows
  function_word = 1ull << 10,          // prepositions, conjunctions and marks that open a phrase
  before_pronoun_one = 1ull << 11,     // "least", "only", "same": "the only one"
  after_pronoun_one = 1ull << 12,      // "of", "another", "day": "one of them", "one day"
  before_counted_one = 1ull << 13,     // "to", "and", "plus": "two to one"
  label = 1ull << 14,                  // "page", "chapter", "room": "page one"
  before_second_of_time = 1ull << 15,  // "per", "split": "per second"
  after_second = 1ull << 16,           // "opinion", "thought": "a second opinion"
  after_first = 1ull << 17,            // "aid", "glance": "first aid"
  time_word = 1ull << 18,              // "at", "until", "before": a clock time follows
  subject = 1ull << 19,                // "she", "nobody", "always": a verb follows
  no_name = 1ull << 20,                // words that never stand for a name after a title
  word_mark = 1ull << 21,              // spoken marks that are also everyday words
  closing_mark = 1ull << 22,           // ".", ",", ")" ...: a mark that closes something
  opens_sentence = 1ull << 23,         // ".", "!", "(" ...: what follows opens a sentence
  operator_word = 1ull << 24,          // "plus", "times", "=": a sum
  title = 1ull << 25,                  // the titles of the whitelist: "doctor", "misses", "mister" ...
  needs_object = 1ull << 26,           // prepositions that never end a clause: "of", "for", "with" ...
  conjunction = 1ull << 27,            // "and", "or", "but" ...
  pronoun = 1ull << 28,                // "i", "you", "it", "them" ...
  auxiliary = 1ull << 29,              // "is", "will", "can", "has" ...: a verb or complement follows
  currency = 1ull << 30,               // "dollar", "dollars", "cent", "cents", "won", "yen", "yuan"
  money_verb = 1ull << 31,             // "cost", "costs", "paid", "priced": a price follows
  unit = 1ull << 32,                   // the last word of a unit of measure
  body_unit = 1ull << 33,              // a unit that also names things one counts ("feet")
  dimension = 1ull << 34,              // "tall", "long", "wide", "away", "by": an extent is measured
  extent = 1ull << 35,                 // "about", "over", "nearly": a measure follows
  percent = 1ull << 36,                // "percent", "per cent"'s "cent" is a currency word
  clause_mark = 1ull << 37,            // a spoken mark that ends a clause ("period", "comma")
  joining_mark = 1ull << 38,           // a spoken mark that joins two words ("slash", "dash")
  quantity_word = 1ull << 39,          // "million", "billion", "trillion": "2 million" stays a word
  teen = 1ull << 40,                   // "ten" ... "nineteen"
  time_phrase_word = 1ull << 41,       // "past", "to", "after", "till", "before": minutes of an hour
  noun_mark = 1ull << 42,              // a spoken mark that is first an everyday noun ("period", "pipe")
  scale_ordinal = 1ull << 44,          // "hundredth" and the big ordinals: also a fraction's denominator
  before_price = 1ull << 45,           // "for", "at", "just", "it", "is": between a money word and a price
  street = 1ull << 46,                 // "street", "avenue", "road", "st", "ave" ...: ends a street's name
  dwells = 1ull << 47,                 // "live", "lives", "resides" ...: "at" then names a place, not a time
  to_a_place = 1ull << 48,             // "at", "to", "from": before a house number that could be a count
  address_intro = 1ull << 49,          // "email", "contact", "cc" ...: an e-mail address may follow
  only_a_street = 1ull << 50,          // "street", "avenue", "blvd" ...: street words that name nothing else
  adjective = 1ull << 51,              // "long", "short", "final" ...: a noun follows, never a clause
};

struct Entry {
  std::uint64_t facts = 0;
  std::int32_t value = -1;  // the value of a ones or tens word
};

// The facts of one lower-case word; nothing for a word of no list.
Entry lookup(std::string_view lower);

// The words of a trimmed, tokenized sentence, each token's lower-case form and facts.
class SentenceWords {
 public:
  explicit SentenceWords(const sentence::Tokens& tokens);

  std::size_t size() const { return lower_.size(); }
  // "" and no facts past either end.
  std::string_view lower(std::ptrdiff_t k) const;
  std::string_view typed(std::ptrdiff_t k) const;
  std::uint64_t facts(std::ptrdiff_t k) const;
  std::int32_t value(std::ptrdiff_t k) const;
  bool is(std::ptrdiff_t k, std::uint64_t any_of) const { return (facts(k) & any_of) != 0; }
  // Token k starts a word (it has a space before it, or it is the first token).
  bool starts_word(std::ptrdiff_t k) const;
  // The text holds an upper-case letter somewhere.
  bool cased() const { return cased_; }
  // The lower-case text of tokens [s, e): a view of the lower-case sentence (then `holder` stays
  // empty), unless lowering the span whole can differ from lowering its tokens one at a time (a
  // capital sigma, whose lower case depends on the letters around it, beside an apostrophe), then
  // the span lowered into `holder`.
  std::string_view span_lower(std::size_t s, std::size_t e, std::string& holder) const;
  // The sentence lower-cased token by token and joined as the tokens are, and where token k lies
  // in it: the same places as in the typed sentence when it is ASCII.
  std::string_view lowered() const { return lowered_; }
  std::pair<std::size_t, std::size_t> lowered_at(std::size_t k) const { return lowered_at_[k]; }

 private:
  const sentence::Tokens& tokens_;
  bool cased_ = false;
  bool views_ = true;  // span_lower can be a view of `lowered_`
  std::string lowered_;
  std::vector<std::pair<std::size_t, std::size_t>> lowered_at_;
  std::vector<std::string_view> lower_;
  std::vector<Entry> entries_;
};

}  // namespace text_processing::itn_words
