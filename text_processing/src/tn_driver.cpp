#include "tn_driver.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "sentence.hpp"
#include "text.hpp"
#include "tn/en/address.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/decimal.hpp"
#include "tn/en/designation.hpp"
#include "tn/en/electronic.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/math.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"
#include "tn/en/range.hpp"
#include "tn/en/roman.hpp"
#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"
#include "tn/en/time.hpp"
#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"

namespace text_processing {

namespace {

using Parse = std::optional<std::string> (*)(std::string_view);

struct ChainEntry {
  Parse parse;
  std::uint8_t priority;
};

namespace en = tn::en;

// Edge punctuation other than the full stop, which also ends abbreviations ("a.m.", "Dr.").
bool is_separating_mark(std::string_view token) {
  return token.size() == 1 && std::string_view("!\"(),:;?[]`{}").find(token[0]) != std::string_view::npos;
}

// In a sentence an address ends with its city, state and ZIP code: a tail word that is none of
// these (prose such as "by", a date, an amount) ends the address, so the words after it are read
// by their own classes instead of being copied.
bool address_tail_holds(std::string_view span) {
  const std::size_t comma = span.find(',');
  if (comma == std::string_view::npos) return true;
  // The words after the first comma, split at white space and at commas, read in place.
  const std::string_view tail = span.substr(comma + 1);
  std::size_t at = 0;
  for (std::string_view t; !(t = text::next_word_or_comma(tail, at)).empty();) {
    if (t == ",") continue;
    const bool zip = t.size() == 5 && en::all_digits(t);
    const bool zip4 = t.size() == 10 && t[5] == '-' && en::all_digits(t.substr(0, 5)) && en::all_digits(t.substr(6));
    if (!zip && !zip4 && !en::is_upper(t[0])) return false;
  }
  return true;
}

std::optional<std::string> address_in_sentence(std::string_view span) {
  if (!address_tail_holds(span)) return std::nullopt;
  return en::address::parse(span);
}

// A seven-digit local number (555-1234) is also a pair of cardinals to the range class, which is
// tried first; the range slot leaves that one shape to the telephone class right after it. Year
// ranges (1990-2000) and other number ranges keep their range reading.
bool is_local_phone_number(std::string_view s) {
  return s.size() == 8 && s[3] == '-' && en::all_digits(s.substr(0, 3)) && en::all_digits(s.substr(4));
}

std::optional<std::string> range_unless_phone_number(std::string_view span) {
  if (is_local_phone_number(text::trim(span))) return std::nullopt;
  return en::range::parse(span);
}

// Order of the one-span driver; address, serial and word are sentence-only.
constexpr std::array<Parse, 14> kSpanChain = {
    en::whitelist::parse, en::math::parse,    en::roman::parse,    en::money::parse,      en::measure::parse,
    en::date::parse,      en::time::parse,    en::fraction::parse, en::electronic::parse, range_unless_phone_number,
    en::telephone::parse, en::ordinal::parse, en::decimal::parse,  en::cardinal::parse};

// Order of the sentence chain. The priorities do not follow the order everywhere (roman is tried
// before money, fraction before electronic); each class keeps its own.
constexpr std::array<ChainEntry, 17> kSentenceChain = {{
    {en::whitelist::parse, tn_priority::whitelist},
    {en::math::parse, tn_priority::math},
    {en::roman::parse, tn_priority::roman},
    {en::money::parse, tn_priority::money},
    {en::measure::parse, tn_priority::measure},
    {address_in_sentence, tn_priority::address},
    {en::date::parse, tn_priority::date},
    {en::time::parse, tn_priority::time},
    {en::fraction::parse, tn_priority::fraction},
    {en::electronic::parse, tn_priority::electronic},
    {range_unless_phone_number, tn_priority::range},
    {en::telephone::parse, tn_priority::telephone},
    {en::ordinal::parse, tn_priority::ordinal},
    {en::decimal::parse, tn_priority::decimal},
    {en::cardinal::parse, tn_priority::cardinal},
    {en::serial::parse, tn_priority::serial},
    {en::word::parse, tn_priority::word},
}};

// What the classes need to see in a span of a sentence, counted once per sentence: most read
// digits, and the others a sign, an operator or an address mark. A class whose need is not met
// declines, so it is not asked.
class TnScreens {
 public:
  enum Mark : std::size_t { digit, equals, slash, at, point, colon, dollar, non_ascii, space, letter, m, join, count };

  explicit TnScreens(std::string_view joined) : counts_(joined.size() + 1, Row{}) {
    for (std::size_t i = 0; i < joined.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(joined[i]);
      counts_[i + 1] = counts_[i];
      auto mark = [&](Mark m) { ++counts_[i + 1][m]; };
      if (c >= '0' && c <= '9') mark(digit);
      if (c == '=') mark(equals);
      if (c == '/') mark(slash);
      if (c == '@') mark(at);
      if (c == '.') mark(point);
      if (c == ':') mark(colon);
      if (c == '$') mark(dollar);
      if (c >= 0x80) mark(non_ascii);
      if (c == ' ') mark(space);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) mark(letter);
      if (c == 'm' || c == 'M') mark(m);
      if (c == '-' || c == '+' || c == 'x') mark(join);
      if (c == 0xE2 && joined.compare(i, 3, "\u2013") == 0) mark(join);
    }
  }

  // How many of each mark a row holds.
  using Row = std::array<std::uint32_t, count>;

  // The marks of the span at bytes [begin, end) of the joined sentence, counted once for all the
  // classes that the span is shown to.
  Row marks(std::size_t begin, std::size_t end) const {
    Row out;
    for (std::size_t k = 0; k < count; ++k) out[k] = counts_[end][k] - counts_[begin][k];
    return out;
  }

  // The classes that may read a span that holds `marks`, a bit for each by its priority: asked
  // once for the span, not once for each class.
  static std::uint64_t allowed(std::string_view span, const Row& marks) {
    auto has = [&](Mark k) { return marks[k] != 0; };
    const std::uint32_t words = marks[space] + 1;
    const bool digits = has(digit);
    std::uint64_t out = 0;
    auto allow = [&](std::uint8_t priority, bool yes) { out |= std::uint64_t{yes} << bit(priority); };
    allow(tn_priority::whitelist, true);
    allow(tn_priority::math, has(equals));
    allow(tn_priority::roman, roman_at_end(span));
    // A sign, or an amount with a point before its currency's word.
    allow(tn_priority::money, has(dollar) || has(non_ascii) || (has(point) && has(letter) && words == 2));
    // A measure is a few words, one more with an abbreviation's stop apart ("6 ft .").
    allow(tn_priority::measure, digits && words <= measure_words() + 1);
    allow(tn_priority::fraction, has(slash));
    // An address is one word; words apart only at their slashes ("and / or") are letters.
    allow(tn_priority::electronic,
          (has(slash) || has(at) || has(point) || has(colon)) && (words == 1 || (has(slash) && !digits)));
    // Tokens hold no white space: the only white space of a span is the spaces between its tokens.
    allow(tn_priority::word, words == 1);
    // A number, an ordinal or a code is one word; a phone number with spaces holds no letters.
    allow(tn_priority::cardinal, digits && words == 1);
    allow(tn_priority::ordinal, digits && words == 1);
    allow(tn_priority::serial, digits && words == 1);
    allow(tn_priority::telephone, digits && (words == 1 || (!has(letter) && !has(non_ascii))));
    allow(tn_priority::decimal, digits && words <= 2);
    // A time is a clock reading or an hour with a.m. or p.m., then perhaps a zone.
    allow(tn_priority::time, digits && (has(colon) || has(m)) && words <= 3);
    allow(tn_priority::date, digits && words <= 4);
    allow(tn_priority::range, digits && has(join));
    allow(tn_priority::address, !span.empty() && span[0] >= '0' && span[0] <= '9');
    return out;
  }

  static std::size_t measure_words() {
    static const std::size_t words = en::measure::most_words();
    return words;
  }

  // The word class has the lowest priority, the word list the highest.
  static constexpr unsigned bit(std::uint8_t priority) { return priority - tn_priority::word; }
  static_assert(tn_priority::whitelist - tn_priority::word < 64);

 private:
  // A numeral is the last word of its span, all roman letters, after a title.
  static bool roman_at_end(std::string_view span) {
    const std::size_t space = span.rfind(' ');
    if (space == std::string_view::npos || space + 1 == span.size()) return false;
    for (char c : span.substr(space + 1))
      if (std::string_view("IVXLCDMivxlcdm").find(c) == std::string_view::npos) return false;
    return true;
  }

  // The counts of each mark before each byte, all marks of a byte side by side: a span's screen
  // reads two rows, not two places in each of a dozen arrays as long as the text.
  std::vector<Row> counts_;
};

// Runs the sentence chain. `keep` sees each class's answer and may turn it down (false), so that
// the classes after it are tried, or adjust its text. `may` tells which classes to ask.
template <typename Keep, typename May>
std::optional<std::pair<std::string, std::uint8_t>> run_chain(std::string_view span, Keep&& keep, May&& may) {
  if (span.empty()) return std::nullopt;
  for (const auto& entry : kSentenceChain) {
    if (!may(entry.priority)) continue;
    auto out = entry.parse(span);
    if (out && keep(entry.priority, *out)) return std::make_pair(std::move(*out), entry.priority);
  }
  return std::nullopt;
}

// Words that begin a sentence with a capital only because they begin it; none of them is a name,
// so none takes a roman numeral after it as a regnal number ("In DC", "It did"). Kept sorted.
constexpr auto kFunctionWords = std::to_array<std::string_view>({
    "a",      "about", "above",   "across",  "after",   "against", "all",    "also",  "although", "am",    "among",
    "an",     "and",   "any",     "are",     "around",  "as",      "at",     "be",    "because",  "been",  "before",
    "behind", "below", "beneath", "beside",  "between", "beyond",  "both",   "but",   "by",       "can",   "could",
    "did",    "do",    "does",    "down",    "during",  "each",    "either", "even",  "every",    "for",   "from",
    "had",    "has",   "have",    "he",      "her",     "here",    "his",    "how",   "i",        "if",    "in",
    "inside", "into",  "is",      "it",      "its",     "just",    "like",   "may",   "me",       "might", "must",
    "my",     "near",  "neither", "no",      "nor",     "not",     "now",    "of",    "off",      "on",    "once",
    "only",   "onto",  "or",      "our",     "out",     "outside", "over",   "per",   "shall",    "she",   "should",
    "since",  "so",    "some",    "than",    "that",    "the",     "their",  "then",  "there",    "these", "they",
    "this",   "those", "though",  "through", "to",      "under",   "unless", "until", "up",       "upon",  "us",
    "via",    "was",   "we",      "were",    "what",    "when",    "where",  "which", "while",    "who",   "why",
    "will",   "with",  "within",  "without", "would",   "yet",     "you",    "your",
});

bool is_function_word(std::string_view word) {
  const std::string lowered = en::lower_ascii(word);
  return std::binary_search(kFunctionWords.begin(), kFunctionWords.end(), lowered);
}

// What the tokens around a span say about its readings.
struct Context {
  std::string_view previous;   // the token just before the span; empty at the start
  std::string_view earlier;    // the token before that one
  std::string_view next;       // the token just after the span; empty at the end
  bool sentence_start = true;  // only opening marks since the start or since ".", "!", "?" or ":"
};

Context context_of(const sentence::Span& span) {
  Context c;
  if (!span.before.empty()) c.previous = span.before.back().text;
  if (span.before.size() >= 2) c.earlier = span.before[span.before.size() - 2].text;
  if (!span.after.empty()) c.next = span.after.front().text;
  for (auto it = span.before.rbegin(); it != span.before.rend(); ++it) {
    std::string_view t = it->text;
    if (t == "\"" || t == "'" || t == "`" || t == "(" || t == "[" || t == "{") continue;
    c.sentence_start = t == "." || t == "!" || t == "?" || t == ":";
    break;
  }
  return c;
}

// Abbreviations of the word list that are also units ("in.", "ft.", "oz.", "lb.", "lbs.").
bool is_unit_abbreviation(std::string_view s) {
  if (s.size() < 2 || s.back() != '.') return false;
  return en::whitelist::spoken_form(s) != nullptr && en::measure::unit_of(s.substr(0, s.size() - 1)) != nullptr;
}

// "6 ft. tall": a number with a unit abbreviation is one measure, the abbreviation's full stop
// included, so that no stray stop is left in the middle of the sentence.
std::optional<std::string> measure_with_abbreviation(const sentence::Span& span) {
  const std::size_t n = span.tokens.size();
  if (n < 3) return std::nullopt;
  const auto [stop, end] = span.tokens[n - 1];
  const std::size_t unit = span.tokens[n - 2].first;
  if (span.text.substr(stop, end - stop) != "." || !is_unit_abbreviation(span.text.substr(unit, end - unit))) {
    return std::nullopt;
  }
  return en::measure::parse(span.text.substr(0, stop));
}

// Marks that close or separate and never begin a number, an amount or a date: a span that starts
// with one would lose it ("Friday, March 8": the comma belongs to the sentence).
bool begins_with_closing_mark(const sentence::Span& span) {
  if (span.tokens.empty()) return false;
  const auto [begin, end] = span.tokens.front();
  const std::string_view first = span.text.substr(begin, end - begin);
  return first.size() == 1 && std::string_view(",;:!?)]}").find(first[0]) != std::string_view::npos;
}

// A full stop apart from the word after it ends the sentence before: a span that starts with it
// would take it into the initials or the number that begins the next ("We left. U.S. troops").
// One glued to digits is a point (".5").
bool begins_with_full_stop(const sentence::Span& span) {
  if (span.tokens.size() < 2) return false;
  const auto [begin, end] = span.tokens[0];
  return span.text.substr(begin, end - begin) == "." && span.tokens[1].first > end;
}

// "in" after a number is inches only where it follows a measure: after another unit ("6 ft 2 in"),
// after a decimal or a fraction ("2.5 in", "3/4 in"), or before what a measure is said of ("a 12 in
// pizza", "2 in of rain", "6 in.") -- not before a number, a name or any other word.
bool inches_where_it_stands(const sentence::Span& span) {
  const auto words = text::split_white_space(span.text);
  if (words.size() < 2 || words.back() != "in") return true;
  const std::string_view number = words[words.size() - 2];
  if (words.size() > 2 || number.find_first_of("./") != std::string_view::npos) return true;
  if (!span.before.empty()) {
    const auto& units = en::measure::UNITS();
    if (units.find(span.before.back().text) != units.end() && span.before.back().text != "in") return true;
  }
  if (span.after.empty()) return true;
  const std::string_view next = span.after.front().text;
  if (next.size() == 1 && std::string_view(".,;:!?)").find(next[0]) != std::string_view::npos) return true;
  if (en::is_digit(next[0]) || en::is_upper(next[0])) return false;
  // Before a word, "in" is inches only where the number measures: "a 12 in pizza", "2 in of rain",
  // "6 in deep"; elsewhere it is the preposition ("She got 9 in math", "3 in 10 adults").
  static constexpr auto kDimensions = std::to_array<std::string_view>({
      "across",
      "apart",
      "deep",
      "diameter",
      "high",
      "long",
      "of",
      "tall",
      "thick",
      "wide",
  });
  const std::string before = span.before.empty() ? std::string() : en::lower_ascii(span.before.back().text);
  const bool measured_thing = before == "a" || before == "an";
  return measured_thing || std::binary_search(kDimensions.begin(), kDimensions.end(), en::lower_ascii(next));
}

// "221 Baker St. in London": the full stop after a street word is the abbreviation's where the
// sentence goes on in lower case, and is read with it; before a capital or at the end it stays.
std::optional<std::string> address_with_stop(const sentence::Span& span) {
  const std::size_t n = span.tokens.size();
  if (n < 4 || span.after.empty()) return std::nullopt;
  const auto [stop, end] = span.tokens[n - 1];
  if (span.text.substr(stop, end - stop) != ".") return std::nullopt;
  const std::string_view next = span.after.front().text;
  if (next.empty() || !(next[0] >= 'a' && next[0] <= 'z')) return std::nullopt;
  return address_in_sentence(span.text.substr(0, stop));
}

// A word that names a maker or a family before a model number: capitalised, and no word that is
// capitalised only because it begins the sentence.
bool names_a_model(std::string_view word) {
  if (word.size() < 2 || !en::is_upper(word[0])) return false;
  for (char c : word.substr(1))
    if (!en::is_lower(c)) return false;
  return !is_function_word(word);
}

bool is_flight_word(std::string_view word) {
  return word == "Flight" || word == "flight" || word == "Flights" || word == "flights";
}

// Whether one of the three tokens before a span passes the test ("Call us on 6123 4567").
template <typename Test>
bool shortly_after(const sentence::Span& span, Test&& test) {
  const std::size_t n = span.before.size();
  for (std::size_t k = 0; k < 3 && k < n; ++k) {
    if (test(span.before[n - 1 - k].text)) return true;
  }
  return false;
}

// A number that the words around it say is a telephone's: an emergency or service number shortly
// after a verb of calling ("call 911", "ring Triple Zero on 000", "dial 999 or 112") or before its
// service ("the 911 operator").
std::optional<std::string> emergency_in_sentence(const sentence::Span& span, const Context& ctx) {
  auto reading = en::telephone::emergency_number(span.text);
  if (!reading) return std::nullopt;
  const bool after_call =
      shortly_after(span, en::telephone::is_call_verb) ||
      ((ctx.previous == "or" || ctx.previous == "and") && en::telephone::emergency_number(ctx.earlier).has_value());
  // After its label ("Emergency: 911", "police 112"), or as what a sentence is about ("911 is free").
  const bool labelled = en::telephone::labels_emergency_number(ctx.previous) ||
                        (ctx.previous == ":" && en::telephone::labels_emergency_number(ctx.earlier));
  const bool subject = ctx.sentence_start && (ctx.next == "is" || ctx.next == "was");
  if (!after_call && !labelled && !subject && !en::telephone::names_emergency_service(ctx.next)) return std::nullopt;
  return reading;
}

// Words after which a number counts them rather than names a model: "paid Smith 257 dollars",
// "Nearly 250 people". Kept sorted.
bool counts_after_number(std::string_view word) {
  // A sign or a unit after the number: "CD 199 €", "V 668 km".
  if (!word.empty() && !en::is_lower(word.front()) && !en::is_upper(word.front())) return true;
  if (en::measure::unit_of(word) != nullptr) return true;
  static constexpr auto kCounted = std::to_array<std::string_view>({
      "children",
      "dollars",
      "euros",
      "feet",
      "hundred",
      "men",
      "miles",
      "million",
      "people",
      "percent",
      "points",
      "pounds",
      "thousand",
      "times",
      "votes",
      "women",
      "years",
  });
  return std::binary_search(kCounted.begin(), kCounted.end(), en::lower_ascii(word));
}

// A maker's letters: two to four capitals that are no roman numeral ("XVII") or meridiem ("PM").
bool all_capitals(std::string_view word) {
  if (word.size() < 2 || word.size() > 4 || word == "AM" || word == "PM") return false;
  bool roman = true;
  for (char c : word) {
    if (!en::is_upper(c)) return false;
    roman = roman && std::string_view("IVXLCDM").find(c) != std::string_view::npos;
  }
  return !roman;
}

// A model's number after its maker or its letters: "Boeing 787" seven eighty seven, "RTX 4090"
// forty ninety. A maker's name is no word that a sentence begins with, and the number counts
// nothing after it.
std::optional<std::string> model_in_sentence(const sentence::Span& span, const Context& ctx) {
  const std::string_view digits = span.text;
  if (digits.size() < 3 || digits.size() > 4 || !en::all_digits(digits) || counts_after_number(ctx.next) ||
      en::telephone::emergency_number(digits)) {
    return std::nullopt;
  }
  if (all_capitals(ctx.previous)) return en::designation::number_as_name(digits);
  const bool maker_starts_sentence =
      span.before.size() < 2 || ctx.earlier == "." || ctx.earlier == "!" || ctx.earlier == "?" || ctx.earlier == ":";
  // A month before a number dates it or counts ("November 682 people"); so does a number word.
  const bool maker = names_a_model(ctx.previous) && !en::date::parse_month(ctx.previous) &&
                     !en::cardinal::parse(ctx.previous) && en::whitelist::spoken_form(ctx.previous) == nullptr;
  if (digits.size() == 3 && digits.back() != '0' && maker && !maker_starts_sentence) {
    return en::designation::number_as_name(digits);
  }
  return std::nullopt;
}

// A flight's number, after "Flight" or after the airline's code that follows it: "Flight 370",
// "Flight BA 117".
std::optional<std::string> flight_number(std::string_view span, const Context& ctx) {
  const bool after_code = is_flight_word(ctx.earlier) && en::designation::is_airline_code(ctx.previous);
  if (!is_flight_word(ctx.previous) && !after_code) return std::nullopt;
  if (span.size() > 4) return std::nullopt;
  return en::designation::number_as_name(span);
}

// Spaced digit groups are a telephone number by their shape, or where a word just before them
// says one comes.
bool telephone_in_sentence(const sentence::Span& span) {
  return en::telephone::has_telephone_shape(span.text) || shortly_after(span, en::telephone::announces_number);
}

// Prepositions of time, after which a month and its day stand rather than a fraction: "On 5/6 we
// leave", "due by 3/4".
bool names_a_day(std::string_view word) {
  static constexpr auto kBefore = std::to_array<std::string_view>({
      "after",
      "before",
      "by",
      "from",
      "on",
      "since",
      "through",
      "till",
      "until",
  });
  return std::binary_search(kBefore.begin(), kBefore.end(), en::lower_ascii(word));
}

// What a slash between two numbers is in a sentence: a sign ("24/7"), a season ("2024/25"), a
// fraction of everyday writing ("3/4", "1/15 of"), else a month and its day ("1/15", "7/4").
void read_slash(std::string_view span, const Context& ctx, std::string& text) {
  if (auto sign = en::whitelist::phrase_of_sign(span)) {
    text = *sign;
  } else if (auto season = en::designation::season(span)) {
    text = std::move(*season);
  } else if ((!en::fraction::is_everyday(span) && ctx.next != "of") || names_a_day(ctx.previous)) {
    const std::size_t slash = span.find('/');
    if (span.substr(0, slash) == span.substr(slash + 1)) return;  // "10/10", "5/5": a score
    if (auto date = en::date::month_and_day(span)) text = std::move(*date);
  }
}

// "p. 12", "pp. 40-45", "Vol. 3", "No. 5", "#1": an abbreviation that numbers what follows, and
// the number or the range of numbers.
std::optional<std::string> numbered(const sentence::Span& span) {
  if (span.tokens.empty()) return std::nullopt;
  const auto [begin, end] = span.tokens[0];
  std::string_view head = span.text.substr(begin, end - begin), rest;
  if (head.starts_with('#')) {
    if (span.tokens.size() != 1) return std::nullopt;
    rest = head.substr(1);
    head = head.substr(0, 1);
  } else {
    if (span.tokens.size() < 3) return std::nullopt;
    const auto [stop, after_stop] = span.tokens[1];
    if (span.text.substr(stop, after_stop - stop) != ".") return std::nullopt;
    head = span.text.substr(0, span.tokens[1].second);
    rest = text::trim(span.text.substr(span.tokens[1].second));
  }
  const auto word = en::whitelist::numbering_word(head);
  if (!word) return std::nullopt;
  // "Tel. No. 555-1234" numbers a telephone, no range.
  if (is_local_phone_number(rest)) return std::nullopt;
  auto small = [](std::string_view digits) -> std::optional<std::string> {
    if (digits.size() > 4 || !en::all_digits(digits)) return std::nullopt;
    return en::cardinal::parse(digits);
  };
  const en::Dash dash = en::find_dash(rest);
  std::optional<std::string> first = small(rest.substr(0, dash.at));
  if (!first) return std::nullopt;
  std::string out = std::string(*word) + " " + *first;
  if (dash.at != std::string_view::npos) {
    auto last = small(rest.substr(dash.at + dash.width));
    if (!last) return std::nullopt;
    out += " to " + *last;
  }
  return out;
}

bool begins_with_digit(std::string_view token) { return !token.empty() && en::is_digit(token[0]); }

std::optional<sentence::Answer> read_in_sentence(const sentence::Span& span, const TnScreens* screens,
                                                 std::string_view joined) {
  if (begins_with_closing_mark(span) || begins_with_full_stop(span)) return std::nullopt;
  // A height ends with its inch mark, which is no closing quote: "6'2\"".
  if (auto height = en::measure::feet_and_inches(span.text)) {
    return sentence::Answer{std::move(*height), tn_priority::measure};
  }
  if (auto n = numbered(span)) return sentence::Answer{std::move(*n), tn_priority::whitelist};
  // A comma, bracket or other mark after a number, amount or date belongs to the sentence: a span
  // that ends with one is left to the abbreviations ("401(k)"), so that no other class swallows
  // it ("$5," is read from "$5" and the comma stays).
  if (!span.tokens.empty()) {
    const auto [begin, end] = span.tokens.back();
    if (is_separating_mark(span.text.substr(begin, end - begin))) {
      auto out = en::whitelist::parse(span.text);
      if (!out) return std::nullopt;
      return sentence::Answer{std::move(*out), tn_priority::whitelist};
    }
  }
  const std::size_t begin = static_cast<std::size_t>(span.text.data() - joined.data());
  const std::size_t end = begin + span.text.size();
  const std::uint64_t allowed = screens ? TnScreens::allowed(span.text, screens->marks(begin, end)) : ~std::uint64_t{0};
  auto may = [&](std::uint8_t priority) { return (allowed >> TnScreens::bit(priority) & 1) != 0; };
  if (may(tn_priority::measure)) {
    if (auto m = measure_with_abbreviation(span)) return sentence::Answer{std::move(*m), tn_priority::measure};
  }
  if (may(tn_priority::address)) {
    if (auto a = address_with_stop(span)) return sentence::Answer{std::move(*a), tn_priority::address};
  }

  const Context ctx = context_of(span);
  auto out = run_chain(
      span.text,
      [&](std::uint8_t priority, std::string& text) {
        switch (priority) {
          case tn_priority::whitelist:
            // "No." numbers only what follows it: "No. I won't" keeps its word.
            if (en::whitelist::numbering_word(span.text) && !begins_with_digit(ctx.next)) return false;
            // "Come in." keeps its word; "1/2 lb." is "one half pounds".
            return !is_unit_abbreviation(span.text) || (!ctx.previous.empty() && en::is_digit(ctx.previous.back()));
          case tn_priority::roman:
            return !ctx.sentence_start || !is_function_word(span.text.substr(0, span.text.find(' ')));
          case tn_priority::measure:
            return inches_where_it_stands(span);
          case tn_priority::range:
            // "Boeing 737-800" names a model; "the 2019-20 season" is a season, not a range.
            if (auto model = en::designation::model(span.text); model && names_a_model(ctx.previous)) {
              text = std::move(*model);
            } else if (auto season = en::designation::season(span.text)) {
              text = std::move(*season);
            }
            return true;
          case tn_priority::fraction:
            read_slash(span.text, ctx, text);
            return true;
          case tn_priority::telephone:
            return telephone_in_sentence(span);
          case tn_priority::cardinal:
            if (auto called = emergency_in_sentence(span, ctx)) {
              text = std::move(*called);
            } else if (auto flight = flight_number(span.text, ctx)) {
              text = std::move(*flight);
            } else if (ctx.previous == "." && (ctx.earlier == "ext" || ctx.earlier == "Ext") &&
                       en::all_digits(span.text)) {
              // An extension is dialled: "ext. 3120" extension three one two zero.
              text = en::spell_digits(span.text);
            } else if (auto model = model_in_sentence(span, ctx)) {
              text = std::move(*model);
            }
            return true;
          case tn_priority::serial:
            if (auto code = en::designation::code(span.text)) text = std::move(*code);
            return true;
          case tn_priority::date:
            // "The 5 January": the day-first reading brings its own "the"; the one written stays.
            if (text.starts_with("the ") && text::eq_ignore_ascii_case(ctx.previous, "the")) text.erase(0, 4);
            return true;
          default:
            return true;
        }
      },
      may);
  if (!out) return std::nullopt;
  return sentence::Answer{std::move(out->first), out->second};
}

}  // namespace

std::string tn_normalize(std::string_view span) {
  std::string_view s = text::trim(span);
  for (Parse parse : kSpanChain) {
    if (auto out = parse(s)) return std::move(*out);
  }
  return std::string(s);
}

std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view span) {
  return run_chain(
      span, [](std::uint8_t, const std::string&) { return true; }, [](std::uint8_t) { return true; });
}

namespace {

std::string run_sentence(std::string_view input, std::uint32_t span_limit, bool screened) {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return {};
  // Two backticks open a quotation in some plain-text conventions; speak them as one quote mark.
  std::string quoted = en::replace_all(trimmed, "``", "\"");

  // The full stop that ends the text belongs to the sentence, not to the amount, date or phone
  // number before it ("It costs $5."), unless the last word is an abbreviation of its own ("etc.").
  std::string_view body = quoted;
  std::string_view final_stop;
  if (body.size() > 1 && body.back() == '.') {
    auto words = text::split_white_space(body);
    const auto& table = en::whitelist::WHITELIST();
    if (table.find(words.back()) == table.end()) {
      body.remove_suffix(1);
      final_stop = text::trim(body).size() == body.size() ? "." : " .";
    }
  }

  body = text::trim(body);
  if (body.empty()) return std::string(final_stop);
  const sentence::Tokens tokens = sentence::tokenize(body);
  std::optional<TnScreens> screens;
  if (screened) screens.emplace(tokens.joined);
  std::string out = sentence::run(tokens, span_limit, [&](const sentence::Span& span) {
    return read_in_sentence(span, screens ? &*screens : nullptr, tokens.joined);
  });
  out += final_stop;
  return out;
}

}  // namespace

std::string tn_normalize_sentence_with_max_span(std::string_view input, std::uint32_t span_limit) {
  return run_sentence(input, span_limit, true);
}

std::string tn_normalize_sentence_unscreened(std::string_view input, std::uint32_t span_limit) {
  return run_sentence(input, span_limit, false);
}

}  // namespace text_processing
