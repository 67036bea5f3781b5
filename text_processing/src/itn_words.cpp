#include "itn_words.hpp"

#include <span>
#include <unordered_map>

#include "itn/en/cardinal.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/whitelist.hpp"
#include "text.hpp"

namespace text_processing::itn_words {

namespace {

// Words that make the next word a noun or pronoun ("the one", "a second", "the doctor").
constexpr std::string_view kDeterminers[] = {
    "a",   "an",   "another", "any",  "each", "either", "every", "her",  "his",   "its",  "my",    "neither", "no",
    "our", "some", "such",    "that", "the",  "their",  "these", "this", "those", "what", "which", "whose",   "your",
};

// Words after which a lone "one" stands for a thing or a person: "at least one", "the only one".
constexpr std::string_view kBeforePronounOne[] = {
    "least", "most", "only", "last", "next", "other", "same", "little", "right", "wrong", "someone",
};

// Words after a lone "one" that make it a pronoun or part of a set phrase: "one of them",
// "one another", "one by one", "one is never sure", "one day".
constexpr std::string_view kAfterPronounOne[] = {
    "of",     "another", "by",   "after", "'",     "is",     "was",    "can",    "could", "must",
    "should", "would",   "will", "may",   "might", "has",    "does",   "needs",  "gets",  "cannot",
    "day",    "time",    "way",  "thing", "hand",  "moment", "second", "minute", "bit",   "more",
};

// Words after which a lone "one" at the end of a clause still counts: "two to one".
constexpr std::string_view kBeforeCountedOne[] = {"to", "and", "or", "plus", "minus", "times", "over"};

// Nouns that take a number as their label: "page one", "chapter one is short".
constexpr std::string_view kLabels[] = {
    "number", "page",     "chapter",  "version",  "level",   "step",      "part",  "room",   "gate",
    "line",   "channel",  "track",    "season",   "episode", "volume",    "grade", "floor",  "unit",
    "route",  "day",      "week",     "year",     "phase",   "round",     "stage", "act",    "scene",
    "lane",   "platform", "terminal", "row",      "seat",    "table",     "item",  "option", "case",
    "figure", "slide",    "question", "exercise", "lesson",  "apartment", "suite",
};

constexpr std::string_view kMonths[] = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

// "second" as a unit of time, after these words: "just a second", "one second", "per second".
constexpr std::string_view kBeforeSecondOfTime[] = {"one", "per", "each", "every", "split", "this", "that"};

// Nouns and adverbs after "second" in set phrases or as a unit of time: "a second opinion",
// "on second thought", "a second later".
constexpr std::string_view kAfterSecond[] = {
    "thought", "thoughts", "opinion", "opinions", "nature", "guess", "guessing", "hand",   "chance", "chances",
    "wind",    "look",     "best",    "fiddle",   "later",  "ago",   "left",     "longer", "or",
};

// Nouns after "first" in set phrases: "first things first", "first aid", "first off".
constexpr std::string_view kAfterFirst[] = {"things", "off", "hand", "aid", "glance", "sight", "foremost"};

constexpr std::string_view kTimeWords[] = {"at",   "by",     "until", "till",   "til",
                                           "from", "before", "after", "around", "since"};

// Words before a verb: "she misses the bus", "who misses".
constexpr std::string_view kSubjects[] = {
    "i",       "you",    "he",        "she",    "it",     "we",        "they",    "who",    "everyone",
    "someone", "nobody", "everybody", "anyone", "one",    "to",        "never",   "always", "really",
    "still",   "also",   "just",      "often",  "rarely", "sometimes", "usually",
};

// Words that never follow a title in place of a name.
constexpr std::string_view kNoName[] = {
    "a",     "an",   "the",  "and",   "or",   "but", "of",  "to",   "in",   "on",   "at",    "for",   "with",  "by",
    "from",  "is",   "was",  "are",   "were", "be",  "has", "had",  "have", "will", "would", "can",   "could", "should",
    "said",  "says", "told", "asked", "me",   "him", "her", "them", "us",   "you",  "it",    "my",    "your",  "his",
    "their", "our",  "this", "that",  "if",   "so",  "as",  "who",  "when", "not",  "too",   "again",
};

// Spoken marks that are also everyday words ("the period", "a dash of salt").
constexpr std::string_view kWordMarks[] = {
    "period", "comma",   "colon", "semicolon", "hyphen", "dash",       "ellipsis", "ampersand", "asterisk",
    "hash",   "percent", "plus",  "equals",    "tilde",  "underscore", "pipe",     "slash",
};

constexpr std::string_view kClosingMarks[] = {".", ",", ";", ":", "?", "!", "...", ")", "]", "}", "%"};

constexpr std::string_view kOpensSentence[] = {".", "!", "?", ":", "\"", "(", "[", "{"};

constexpr std::string_view kOperators[] = {"plus", "minus", "times", "over", "equals", "to", "+", "=", "-"};

// Prepositions and conjunctions: after them a noun phrase starts, never a verb.
constexpr std::string_view kFunctionWords[] = {
    "about",   "above", "after",  "against", "along",  "among", "and",  "around", "as",      "at",     "before",
    "behind",  "below", "beside", "between", "beyond", "but",   "by",   "dear",   "during",  "except", "for",
    "from",    "if",    "in",     "inside",  "into",   "like",  "near", "nor",    "of",      "off",    "on",
    "onto",    "or",    "over",   "past",    "since",  "so",    "than", "that",   "through", "to",     "toward",
    "towards", "under", "until",  "unlike",  "upon",   "via",   "when", "where",  "while",   "with",   "within",
    "without", "yet",   ",",      ";",       ":",      "(",     "\"",
};

// Prepositions that need their object: a clause never ends with them ("for pipe stress", "of period").
constexpr std::string_view kNeedsObject[] = {
    "of",     "to",      "per",    "for",     "with", "from",    "into",  "onto",
    "upon",   "via",     "toward", "towards", "than", "like",    "among", "between",
    "during", "despite", "except", "unlike",  "at",   "against", "amid",  "throughout",
};

constexpr std::string_view kConjunctions[] = {"and", "or", "but", "nor", "so", "yet", "because", "if", "while", "when"};

constexpr std::string_view kPronouns[] = {
    "i",         "you",    "he",      "she",       "it",      "we",         "they",   "me",
    "him",       "us",     "them",    "who",       "someone", "somebody",   "nobody", "everyone",
    "everybody", "anyone", "anybody", "something", "nothing", "everything",
};

constexpr std::string_view kAuxiliaries[] = {
    "is",     "are", "was",   "were", "be", "been", "being", "am",  "will", "would", "can",   "could", "shall",
    "should", "may", "might", "must", "do", "does", "did",   "has", "have", "had",   "won't", "can't",
};

constexpr std::string_view kCurrencies[] = {"dollar", "dollars", "cent",  "cents",  "buck", "bucks",
                                            "euro",   "euros",   "pound", "pounds", "yen",  "yuan"};

// Verbs and nouns that a price follows: "it costs nine ninety nine", "priced at".
constexpr std::string_view kMoneyVerbs[] = {
    "cost",   "costs",   "costing", "pay",   "pays", "paid",    "paying", "price",  "priced",
    "charge", "charges", "charged", "sells", "sold", "selling", "worth",  "spent",  "spend",
    "spends", "fee",     "fare",    "total", "buy",  "buys",    "bought", "buying",
};

// Words that stand between a money word and its price: "sold it for", "the price is", "costs just".
constexpr std::string_view kBeforePrice[] = {"for",  "at",   "just", "only", "about", "around", "under", "it",
                                             "them", "this", "that", "one",  "is",    "was",    "are",   "were"};

// Units of measure that also name things one counts: "four feet" of an animal.
constexpr std::string_view kBodyUnits[] = {"feet", "foot"};

// Words after a unit that show a measured extent: "six feet tall", "four feet of snow", "six feet by
// three".
constexpr std::string_view kDimensions[] = {
    "tall",    "long",     "wide",      "high",     "deep",    "thick",       "away",       "apart",    "across",
    "by",      "of",       "below",     "above",    "under",   "underground", "square",     "per",      "closer",
    "farther", "further",  "from",      "off",      "ahead",   "behind",      "down",       "up",       "beneath",
    "between", "short",    "in",        "into",     "along",   "higher",      "lower",      "longer",   "wider",
    "deeper",  "taller",   "shorter",   "overhead", "distant", "out",         "forward",    "back",     "toward",
    "towards", "downward", "downwards", "upward",   "upwards", "backward",    "backwards",  "sideways", "inward",
    "outward", "around",   "round",     "beyond",   "past",    "nearer",      "underwater", "uphill",   "downhill",
};

// Words before a number that make it a measure: "about six feet", "more than four feet".
constexpr std::string_view kExtents[] = {
    "about",    "over",       "under",   "nearly",   "almost",   "roughly",   "approximately", "around",    "some",
    "within",   "than",       "least",   "most",     "just",     "exactly",   "barely",        "only",      "another",
    "extra",    "additional", "full",    "measures", "measured", "measuring", "stands",        "stood",     "fell",
    "falls",    "dropped",    "drops",   "rose",     "rises",    "grew",      "grows",         "jumped",    "jumps",
    "dug",      "sank",       "moved",   "climbed",  "reached",  "reaches",   "stretches",     "stretched", "extends",
    "extended", "spans",      "spanned", "ran",      "walked",   "swam",      "flew",          "by",
};

// The spoken marks that are first everyday nouns: a determiner or a modifier before them, or a
// clause going on after them, makes them the noun ("the class period ended", "the exhaust pipe").
constexpr std::string_view kNounMarks[] = {"period", "colon", "dash",    "pipe",   "slash",
                                           "plus",   "hash",  "percent", "equals", "dot"};

// Adjectives that are seldom anything else: after one, in a noun phrase, a spoken mark's word is the
// noun it qualifies ("a long period", "the final comma"). Words that name things too ("cold",
// "light", "high") are not here: "I have a cold period" ends with the mark.
constexpr std::string_view kAdjectives[] = {
    "long",  "short", "brief", "new",     "old",   "big",    "small", "great", "little", "large",  "huge", "tiny",
    "early", "late",  "dark",  "busy",    "whole", "entire", "full",  "free",  "happy",  "sad",    "hard", "easy",
    "slow",  "quick", "nice",  "strange", "odd",   "tough",  "rough", "deep",  "wide",   "narrow", "thin", "thick",
    "heavy", "real",  "true",  "bad",     "good",  "wrong",  "extra", "main",  "usual",
};
// A place in an order or a set: "the last period", "the same period".
constexpr std::string_view kOrderAdjectives[] = {"final", "last",    "next",   "other",  "same",
                                                 "only",  "current", "former", "latter", "previous"};

constexpr std::string_view kClauseMarks[] = {"period", "comma", "colon", "semicolon", "ellipsis"};
constexpr std::string_view kJoiningMarks[] = {"hyphen", "dash",     "slash", "pipe",   "underscore", "ampersand",
                                              "tilde",  "asterisk", "plus",  "equals", "hash"};

constexpr std::string_view kQuantityWords[] = {"million", "billion", "trillion"};

// The words that end a street's name, written out and as a recogniser abbreviates them: those that
// name nothing but a street, and those that are everyday words too.
constexpr std::string_view kOnlyStreets[] = {"street", "avenue", "boulevard", "parkway", "ave", "blvd", "pkwy"};
constexpr std::string_view kStreets[] = {
    "road", "lane", "drive", "court", "place", "way", "terrace", "circle", "st",
    "av",   "rd",   "ln",    "dr",    "ct",    "pl",  "ter",     "cir",
};

constexpr std::string_view kDwells[] = {"live", "lives", "lived", "living", "reside", "resides", "resided", "residing"};

constexpr std::string_view kToAPlace[] = {"at", "to", "from"};

// Verbs and nouns after which a dictated e-mail address begins: "email sarah dot jones at ...".
constexpr std::string_view kAddressIntros[] = {
    "email",     "emailed", "emailing", "emails", "e-mail",  "e-mailed", "mail",  "mailed",  "contact",
    "contacted", "cc",      "bcc",      "reach",  "message", "messaged", "write", "address",
};

constexpr std::string_view kTimePhraseWords[] = {"past", "to", "after", "till", "til", "before"};

constexpr std::string_view kNumberWords[] = {
    "zero",     "one",         "two",         "three",      "four",    "five",     "six",      "seven",
    "eight",    "nine",        "ten",         "eleven",     "twelve",  "thirteen", "fourteen", "fifteen",
    "sixteen",  "seventeen",   "eighteen",    "nineteen",   "twenty",  "thirty",   "forty",    "fifty",
    "sixty",    "seventy",     "eighty",      "ninety",     "hundred", "thousand", "million",  "billion",
    "trillion", "quadrillion", "quintillion", "sextillion", "lakh",    "crore",    "oh",       "o",
};

constexpr std::string_view kOrdinals[] = {
    "zeroth",    "first",       "second",     "third",      "fourth",    "fifth",      "sixth",      "seventh",
    "eighth",    "ninth",       "tenth",      "eleventh",   "twelfth",   "thirteenth", "fourteenth", "fifteenth",
    "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth", "thirtieth",  "fortieth",   "fiftieth",
    "sixtieth",  "seventieth",  "eightieth",  "ninetieth",  "hundredth", "thousandth", "millionth",  "billionth",
};

constexpr std::string_view kBigOrdinals[] = {"thousandth", "millionth", "billionth"};

using Table = std::unordered_map<std::string_view, Entry>;

void add(Table& table, std::span<const std::string_view> words, std::uint64_t fact) {
  for (auto word : words) table[word].facts |= fact;
}

Table build() {
  namespace cardinal = itn::en::cardinal;
  Table table;
  for (auto word : kNumberWords) {
    Entry& entry = table[word];
    if (auto value = cardinal::ones_value(word)) {
      entry.facts |= ones | number_word | end_number;
      entry.value = static_cast<std::int32_t>(*value);
      if (*value >= 10) entry.facts |= teen;
    }
    if (auto value = cardinal::tens_value(word)) {
      entry.facts |= tens | number_word | end_number;
      entry.value = static_cast<std::int32_t>(*value);
    }
    if (auto value = cardinal::scale_value(word)) {
      entry.facts |= scale | number_word | end_number;
    }
    if (cardinal::single_digit_char(word)) entry.facts |= digit;
    if (word == "oh") entry.facts |= number_word;
    if (cardinal::could_end_a_number(word)) entry.facts |= end_number;
  }
  for (auto word : kOrdinals)
    if (itn::en::ordinal::is_ordinal_word(word)) table[word].facts |= ordinal;
  add(table, kBigOrdinals, scale_ordinal);
  table["hundredth"].facts |= scale_ordinal;
  add(table, kMonths, month);
  add(table, kDeterminers, determiner);
  add(table, kFunctionWords, function_word);
  add(table, kBeforePronounOne, before_pronoun_one);
  add(table, kAfterPronounOne, after_pronoun_one);
  add(table, kBeforeCountedOne, before_counted_one);
  add(table, kLabels, label);
  add(table, kBeforeSecondOfTime, before_second_of_time);
  add(table, kAfterSecond, after_second);
  add(table, kAfterFirst, after_first);
  add(table, kTimeWords, time_word);
  add(table, kSubjects, subject);
  add(table, kNoName, no_name);
  add(table, kWordMarks, word_mark);
  add(table, kClosingMarks, closing_mark);
  add(table, kOpensSentence, opens_sentence);
  add(table, kOperators, operator_word);
  for (const auto& title_word : itn::en::whitelist::titles()) table[title_word.spoken].facts |= title;
  add(table, kNeedsObject, needs_object);
  add(table, kConjunctions, conjunction);
  add(table, kPronouns, pronoun);
  add(table, kAuxiliaries, auxiliary);
  add(table, kCurrencies, currency);
  add(table, kMoneyVerbs, money_verb);
  add(table, kBeforePrice, before_price);
  add(table, kBodyUnits, body_unit | unit);
  add(table, kDimensions, dimension);
  add(table, kExtents, extent);
  table["percent"].facts |= percent;
  add(table, kClauseMarks, clause_mark);
  add(table, kNounMarks, noun_mark);
  add(table, kJoiningMarks, joining_mark);
  add(table, kQuantityWords, quantity_word);
  add(table, kTimePhraseWords, time_phrase_word);
  add(table, kOnlyStreets, street | only_a_street);
  add(table, kStreets, street);
  add(table, kDwells, dwells);
  add(table, kToAPlace, to_a_place);
  add(table, kAddressIntros, address_intro);
  add(table, kAdjectives, adjective);
  add(table, kOrderAdjectives, adjective);
  return table;
}

}  // namespace

Entry lookup(std::string_view lower) {
  static const Table table = build();
  const auto it = table.find(lower);
  return it == table.end() ? Entry{} : it->second;
}

SentenceWords::SentenceWords(const sentence::Tokens& tokens) : tokens_(tokens) {
  const std::size_t token_count = tokens.list.size();
  for (char ch : tokens.joined)
    if (ch >= 'A' && ch <= 'Z') cased_ = true;
  lower_.reserve(token_count);
  entries_.reserve(token_count);
  if (text::is_ascii(tokens.joined)) {
    lowered_ = text::ascii_lower(tokens.joined);
    lowered_at_ = tokens.at;
  } else {
    // Outside ASCII a lower-case token may be longer or shorter than the typed one.
    lowered_.reserve(tokens.joined.size() + 16);
    lowered_at_.reserve(token_count);
    for (std::size_t k = 0; k < token_count; ++k) {
      if (k > 0) lowered_ += tokens.list[k].space_before;
      const std::size_t at = lowered_.size();
      lowered_ += text::to_lower(tokens.list[k].text);
      lowered_at_.emplace_back(at, lowered_.size());
    }
    // A capital sigma lower-cases by the letters around it, which reach past its token only
    // through an apostrophe inside a word: a space or another mark ends them.
    views_ = text::is_valid_utf8(tokens.joined) &&
             !(text::contains(tokens.joined, "\u03A3") && text::contains(tokens.joined, "'"));
  }
  for (const auto& [begin, end] : lowered_at_) lower_.push_back(std::string_view(lowered_).substr(begin, end - begin));
  for (auto word : lower_) {
    Entry entry = lookup(word);
    if (!(entry.facts & unit) && itn::en::measure::could_end_a_measure(word)) entry.facts |= unit;
    entries_.push_back(entry);
  }
}

std::string_view SentenceWords::lower(std::ptrdiff_t k) const {
  if (k < 0 || static_cast<std::size_t>(k) >= lower_.size()) return {};
  return lower_[static_cast<std::size_t>(k)];
}

std::string_view SentenceWords::typed(std::ptrdiff_t k) const {
  if (k < 0 || static_cast<std::size_t>(k) >= lower_.size()) return {};
  return tokens_.list[static_cast<std::size_t>(k)].text;
}

std::uint64_t SentenceWords::facts(std::ptrdiff_t k) const {
  if (k < 0 || static_cast<std::size_t>(k) >= entries_.size()) return 0;
  return entries_[static_cast<std::size_t>(k)].facts;
}

std::int32_t SentenceWords::value(std::ptrdiff_t k) const {
  if (k < 0 || static_cast<std::size_t>(k) >= entries_.size()) return -1;
  return entries_[static_cast<std::size_t>(k)].value;
}

bool SentenceWords::starts_word(std::ptrdiff_t k) const {
  if (k < 0 || static_cast<std::size_t>(k) >= lower_.size()) return false;
  return k == 0 || !tokens_.list[static_cast<std::size_t>(k)].space_before.empty();
}

std::string_view SentenceWords::span_lower(std::size_t s, std::size_t e, std::string& holder) const {
  if (views_) {
    const std::size_t b = lowered_at_[s].first;
    return std::string_view(lowered_).substr(b, lowered_at_[e - 1].second - b);
  }
  const std::size_t b = tokens_.at[s].first;
  holder = text::to_lower(std::string_view(tokens_.joined).substr(b, tokens_.at[e - 1].second - b));
  return holder;
}

}  // namespace text_processing::itn_words
