#include "itn_driver.hpp"

#include <algorithm>

#include "custom_rules.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "itn_context.hpp"
#include "sentence.hpp"
#include "text.hpp"

namespace text_processing {

namespace en = itn::en;

std::string normalize_inner(std::string_view span) {
  std::string_view s = text::trim(span);
  using Parse = std::optional<std::string> (*)(std::string_view);
  static constexpr Parse kChain[] = {
      custom_rules::parse,   en::whitelist::parse, en::punctuation::parse, en::word::parse,    en::time::parse,
      en::date::parse,       en::money::parse,     en::measure::parse,     en::decimal::parse, en::telephone::parse,
      en::electronic::parse, en::fraction::parse,  en::ordinal::parse,
  };
  for (Parse parse : kChain)
    if (auto r = parse(s)) return std::move(*r);
  if (auto r = en::cardinal::parse_with_reading(s, en::cardinal::words_to_number)) return std::move(*r);
  return std::string(s);
}

namespace {

// A whitelist answer stands for exactly the tokens it rewrote: from the first token of the span to
// the last, so one hit never swallows the untouched rest of the window.
bool covers_span_exactly(const sentence::Span& span, const en::whitelist::Rewrite& r) {
  if (r.begin >= r.end || span.tokens.empty()) return false;
  const auto& first = span.tokens.front();
  const auto& last = span.tokens.back();
  return r.begin < first.second && r.end > last.first;
}

bool might_hold_words(std::string_view s) {
  for (char c : s)
    if (text::is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// In a sentence an address is spoken as pieces joined by separator words, so each end of its span
// is either a spelled character or stands next to a separator. A span that also takes in the prose
// word before or after an address ("visit", "today") would glue that word onto it.
bool address_edges_hold(std::string_view s) {
  static constexpr std::string_view kSeparators[] = {"dot", "at", "dash", "hyphen", "underscore", "slash", "colon"};
  auto separator = [](std::string_view w) {
    for (auto sep : kSeparators)
      if (text::eq_ignore_ascii_case(w, sep)) return true;
    return false;
  };
  auto spelled = [](std::string_view w) {
    std::size_t i = 0;
    return !w.empty() && text::next_code_point(w, i) != 0 && i == w.size();
  };
  const auto words = text::split_white_space(s);
  if (words.size() < 2) return false;
  const bool head = spelled(words.front()) || separator(words.front()) || separator(words[1]);
  const bool tail = spelled(words.back()) || separator(words.back()) || separator(words[words.size() - 2]);
  return head && tail;
}

// A run of digit words read whole ("one zero zero one seven" -> 10017, leading zeros kept):
// seven, ten or eleven digits, or a "plus" and a country code, are a telephone number. Two digits
// side by side ("two three") are left as spoken, as is a run that opens with "oh" or "o".
std::optional<std::string> digit_run(std::string_view s) {
  std::string lower = text::to_lower(s);
  auto words = text::split_white_space(lower);
  const bool plus = !words.empty() && words[0] == "plus";
  std::size_t digits = 0;
  for (std::size_t i = plus ? 1 : 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if ((w == "double" || w == "triple") && i + 1 < words.size() && itn_context::is_digit_word(words[i + 1])) {
      digits += w == "double" ? 2 : 3;
      ++i;
    } else if (itn_context::is_digit_word(w)) {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits < 3 || words[plus ? 1 : 0] == "oh" || words[plus ? 1 : 0] == "o") return std::nullopt;
  if (plus || digits == 7 || digits == 10 || digits == 11) return en::telephone::parse_phone_number(lower);
  return en::telephone::parse_digit_sequence_with_double(lower);
}

// Every token of the span is a digit word, and there are two or more.
bool all_digit_words(const itn_context::Near& span) {
  if (span.size() < 2) return false;
  for (std::ptrdiff_t k = 0; k < span.size(); ++k)
    if (!span.at_is(k, itn_words::digit)) return false;
  return true;
}

// A title is read only as a word of its own: a token that holds one inside a hyphenated compound
// ("patient-doctor", "Saint-Tropez") is no title.
bool holds_title_inside(std::string_view lower_token) {
  if (lower_token.find('-') == std::string_view::npos) return false;
  for (std::size_t from = 0; from <= lower_token.size();) {
    std::size_t dash = lower_token.find('-', from);
    if (dash == std::string_view::npos) dash = lower_token.size();
    if (en::whitelist::find_title(lower_token.substr(from, dash - from))) return true;
    from = dash + 1;
  }
  return false;
}

// "123 thousand" and "2.5 thousand" as whole numbers: "123000", "2500". A thousand is no quantity
// word of its own in prose, unlike a million.
std::optional<std::string> thousands_whole(std::string_view written) {
  const std::size_t space = written.rfind(' ');
  if (space == std::string_view::npos || !text::eq_ignore_ascii_case(written.substr(space + 1), "thousand"))
    return std::nullopt;
  std::string_view n = written.substr(0, space);
  std::string sign;
  if (n.starts_with('-')) {
    sign = "-";
    n.remove_prefix(1);
  }
  const std::size_t point = n.find('.');
  std::string integer(n.substr(0, point));
  std::string fraction = point == std::string_view::npos ? "" : std::string(n.substr(point + 1));
  while (fraction.size() < 3) fraction += '0';
  integer += fraction.substr(0, 3);
  fraction.erase(0, 3);
  while (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
  return sign + integer + (fraction.empty() ? "" : "." + fraction);
}

// What the screens know of a sentence: for each token what it may open or end, and where the
// phrases that some classes need occur in it lower-cased. The lists they look in hold ASCII words,
// and the ASCII letters of a text stay in place when it is lower-cased, so the screens serve any
// text: a word outside ASCII is in no list unless it lower-cases to one of its words.
enum TokenMay : std::uint32_t {
  end_number = 1 << 0,
  end_time = 1 << 1,
  end_measure = 1 << 2,
  end_fraction = 1 << 3,
  end_ordinal = 1 << 4,
  open_date = 1 << 5,
  close_date = 1 << 6,
  end_quantity = 1 << 7,
  end_currency = 1 << 8,
  name_date = 1 << 9,
  open_number = 1 << 10,
  open_cardinal = 1 << 11,
  open_time = 1 << 12,
  open_measure = 1 << 13,
  open_amount = 1 << 14,
  open_decimal = 1 << 15,
  open_fraction = 1 << 16,
  open_hour = 1 << 17,
  end_marked_time = 1 << 18,
};

// Where phrases occur in the lower-case sentence, as byte ranges sorted by their start, each with
// the least end of the ranges from it on: whether a span holds one is a binary search, however
// often the phrase repeats.
class Places {
 public:
  void find_all(std::string_view lowered, std::string_view needle) {
    for (std::size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + 1))
      at_.emplace_back(at, at + needle.size());
  }

  void seal() {
    std::sort(at_.begin(), at_.end());
    least_end_.resize(at_.size());
    for (std::size_t k = at_.size(); k-- > 0;)
      least_end_[k] = k + 1 < at_.size() ? std::min(at_[k].second, least_end_[k + 1]) : at_[k].second;
  }

  // Some phrase lies within [begin, end).
  bool within(std::size_t begin, std::size_t end) const {
    const auto from = first_from(begin);
    return from != at_.end() && least_end_[static_cast<std::size_t>(from - at_.begin())] <= end;
  }

  // Some phrase opens [begin, end) and ends within it.
  bool opens(std::size_t begin, std::size_t end) const {
    const auto from = first_from(begin);
    return from != at_.end() && from->first == begin && from->second <= end;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> at_;
  std::vector<std::size_t> least_end_;

  std::vector<std::pair<std::size_t, std::size_t>>::const_iterator first_from(std::size_t begin) const {
    return std::lower_bound(at_.begin(), at_.end(), std::pair<std::size_t, std::size_t>(begin, 0));
  }
};

// How many tokens of a kind come before each token: how many a span holds is one subtraction.
class TokenCount {
 public:
  void add(bool counted) { before_.push_back(before_.empty() ? std::uint32_t{counted} : before_.back() + counted); }
  // Tokens [s, e) of the kind, from the counts of every token added.
  std::uint32_t in(std::size_t s, std::size_t e) const {
    return (e > 0 ? before_[e - 1] : 0) - (s > 0 ? before_[s - 1] : 0);
  }

 private:
  std::vector<std::uint32_t> before_;  // up to and including each token
};

struct ItnScreens {
  std::vector<std::uint32_t> token;
  Places phrase, money, point, dot, scheme;
  TokenCount outside_numbers;  // no word of a number: no year holds one
  TokenCount dots, dot_after_dot;
  TokenCount grouping;    // "twelve", "forty", "hundred": what a number spoken in groups holds
  TokenCount joins_time;  // "to", "past", "o'clock": what a time led by minutes holds

  // The span may be groups of number words joined by "dot", none empty.
  bool may_be_dotted_groups(const itn_context::Near& near) const {
    const auto s = static_cast<std::size_t>(near.s), e = static_cast<std::size_t>(near.e);
    return dots.in(s, e) > 0 && outside_numbers.in(s, e) == dots.in(s, e) && dot_after_dot.in(s + 1, e) == 0 &&
           near.at(0) != "dot" && near.at(near.size() - 1) != "dot";
  }

  explicit ItnScreens(const itn_words::SentenceWords& words) {
    token.reserve(words.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::string_view word = words.lower(static_cast<std::ptrdiff_t>(k));
      const std::string_view next = words.lower(static_cast<std::ptrdiff_t>(k) + 1);
      const std::uint64_t facts = words.facts(static_cast<std::ptrdiff_t>(k));
      std::uint32_t marks = 0;
      if (facts & itn_words::end_number) marks |= end_number;
      if (en::time::could_end_a_time(word)) marks |= end_time;
      if (facts & itn_words::unit) marks |= end_measure;
      if (en::fraction::could_end_a_fraction(word)) marks |= end_fraction;
      if (facts & itn_words::ordinal) marks |= end_ordinal;
      if (en::date::might_open(word, next)) marks |= open_date;
      if (en::date::might_name(word, next)) marks |= name_date;
      if (en::date::might_close(word)) marks |= close_date;
      if (en::cardinal::could_open_a_number(word)) marks |= open_number;
      if (en::cardinal::could_open_a_cardinal(word)) marks |= open_cardinal;
      if (en::time::could_open_a_time(word)) marks |= open_time;
      if (en::time::could_open_with_an_hour(word)) marks |= open_hour;
      if (en::time::could_end_a_marked_time(word)) marks |= end_marked_time;
      if (en::measure::could_open_a_measure(word)) marks |= open_measure;
      if (en::money::could_open_an_amount(word)) marks |= open_amount;
      if (en::decimal::could_open_a_decimal(word)) marks |= open_decimal;
      if (en::fraction::could_open_a_fraction(word)) marks |= open_fraction;
      if (word.ends_with("thousand") || word.ends_with("million") || word.ends_with("billion") ||
          word.ends_with("trillion"))
        marks |= end_quantity;
      if (en::money::could_end_an_amount(word)) marks |= end_currency;
      token.push_back(marks);
      outside_numbers.add(!en::cardinal::could_be_in_a_number(word));
      dots.add(word == "dot");
      dot_after_dot.add(word == "dot" && words.lower(static_cast<std::ptrdiff_t>(k) - 1) == "dot");
      grouping.add((facts & (itn_words::teen | itn_words::tens | itn_words::scale)) != 0);
      joins_time.add(en::time::joins_a_time(word));
    }
    const std::string_view lowered = words.lowered();
    for (auto spoken_phrase : en::whitelist::spoken_phrases()) phrase.find_all(lowered, spoken_phrase);
    money.find_all(lowered, "dollar");
    point.find_all(lowered, "point ");
    dot.find_all(lowered, en::electronic::kDot);
    for (const auto& scheme_words : en::electronic::kSchemes) scheme.find_all(lowered, scheme_words.first);
    for (Places* places : {&phrase, &money, &point, &dot, &scheme}) places->seal();
  }
};

using sentence::Answer;
namespace cx = itn_context;

// One span as the classes read it: its text, its lower-cased words and those around it, what its
// screen shows, and the facts several classes ask about, found once.
struct SpanReading {
  std::string_view s;
  std::string_view lower;
  cx::Near near;
  const ItnScreens* screen;
  std::size_t begin, end;     // the span's place in the lower-case sentence, where screened
  std::uint32_t first, last;  // the screen's marks of its first and last token
  std::size_t word_count;
  bool one_quantity;

  // Unless the screen shows that a class would decline here, it is asked.
  bool within(Places ItnScreens::*places) const { return !screen || (screen->*places).within(begin, end); }

  // Every word may be a word of a number. A year read as "one thousand" or "two thousand" and the
  // rest matches those letters, so a word glued to "thousand" ("thousandfive") is one of the rest.
  bool may_be_a_bare_year() const {
    if (!screen) return true;
    auto s = static_cast<std::size_t>(near.s);
    const auto e = static_cast<std::size_t>(near.e);
    if (near.size() >= 2 && (near.at(0) == "one" || near.at(0) == "two") && near.at(1).starts_with("thousand")) {
      const std::string_view glued = near.at(1).substr(std::string_view("thousand").size());
      if (!glued.empty() && !en::cardinal::could_be_in_a_number(glued)) return false;
      s += 2;
    }
    return screen->outside_numbers.in(s, e) == 0;
  }

  // A time led by its hour, or by minutes before a joining word, or one word with a period or a
  // zone after it.
  bool may_read_a_time() const {
    if (!screen || (first & open_hour)) return true;
    if (screen->joins_time.in(static_cast<std::size_t>(near.s), static_cast<std::size_t>(near.e)) > 0) return true;
    return (last & end_marked_time) && word_count <= en::time::kMarkedTimeWords;
  }
};

std::optional<Answer> answer(std::optional<std::string> r, std::uint8_t priority) {
  if (!r) return std::nullopt;
  return Answer{std::move(*r), priority};
}

// A class's word on a span: an answer, no answer with the later classes still asked (nothing),
// or the span declined by every later class (a decision holding no answer).
using Decision = std::optional<std::optional<Answer>>;

// An abbreviation of the whole span ("doctor" -> "Dr."), where the words around it allow one.
std::optional<Answer> read_phrase(const SpanReading& reading, const sentence::Span& span) {
  // A title is read alone, from a token of its own; a longer span never carries one along
  // ("misses Doctor Jones"), and a compound that holds one is no title.
  for (std::ptrdiff_t k = 0; k < reading.near.size(); ++k)
    if ((reading.near.at_is(k, itn_words::title) && reading.near.size() > 1) || holds_title_inside(reading.near.at(k)))
      return std::nullopt;
  auto w = en::whitelist::rewrite(reading.s);
  if (!w || !covers_span_exactly(span, *w)) return std::nullopt;
  // A title is abbreviated only before a name ("doctor Smith", not "the doctor said").
  if (reading.word_count != 1 || !reading.near.at_is(0, itn_words::title) || reading.near.size() != 1)
    return Answer{std::move(w->text), itn_priority::whitelist};
  // A reading that the words around the span rule out is no answer: the later classes are
  // asked instead.
  const auto name = cx::title_before_name(reading.s, reading.near);
  if (!name) return std::nullopt;
  // Before a capitalised name the abbreviation is capitalised too: "Mrs. Johnson".
  if (text::is_upper_letter(text::first_code_point(*name)) && text::is_ascii_letter(w->text[0]))
    w->text[0] = static_cast<char>(w->text[0] & ~0x20);
  return Answer{std::move(w->text), itn_priority::whitelist};
}

// An amount of money or a measure.
std::optional<Answer> read_quantity(const SpanReading& reading) {
  if (auto p = cx::price_after_money_word(reading.near)) return Answer{std::move(*p), itn_priority::money};
  if (reading.one_quantity && (reading.first & open_amount) &&
      ((reading.last & end_currency) || reading.within(&ItnScreens::money))) {
    if (auto m = en::money::parse(reading.s)) return Answer{std::move(*m), itn_priority::money};
  }
  if (reading.one_quantity && (reading.first & open_measure) && (reading.last & end_measure) &&
      cx::unit_measures_here(reading.near)) {
    if (auto m = en::measure::parse(reading.s); m && !cx::is_duration(*m)) {
      // "ten percent" is written "10%".
      if (m->ends_with(" %")) m->erase(m->size() - 2, 1);
      return Answer{std::move(*m), itn_priority::measure};
    }
  }
  return std::nullopt;
}

// A clock reading or a date.
std::optional<Answer> read_time_or_date(const SpanReading& reading) {
  const auto& near = reading.near;
  // A clock reading is a whole time phrase: not the tail of a longer run of number words, and
  // not after an article ("a quarter to five" stays as spoken).
  const bool time_at_end = (reading.first & open_time) && (reading.last & end_time) && reading.may_read_a_time() &&
                           !near.prev_is(itn_words::number_word) && near.prev() != "a" && near.prev() != "an" &&
                           near.prev() != "the" && !cx::ends_a_time_phrase(near);
  // After "at", "until", "it's" and the like a clock reading comes first: "at eleven thirty" is
  // no year.
  if (time_at_end && cx::opens_a_time_phrase(near)) {
    if (auto t = en::time::parse_after_time_word(reading.s); t && t->find(' ') == std::string::npos) {
      if (cx::plain_time_reads_here(reading.lower, near)) return Answer{std::move(*t), itn_priority::time};
    }
  }
  // An era or a decade after a number, or the decade alone; a bare year, all number words, only
  // where a year can stand.
  const bool closed = (reading.last & close_date) && ((reading.first & open_number) || near.size() == 1);
  const bool named = closed || (reading.first & name_date);
  if (((reading.first & open_date) || closed) && cx::date_reads_here(near) &&
      (named || (reading.may_be_a_bare_year() && cx::year_reads_here(near)))) {
    if (auto d = en::date::parse(reading.s)) {
      const bool year = !d->empty() && d->find_first_not_of("0123456789") == std::string::npos;
      // Two numbers are a year only where a year can stand: not before a currency, a percent or
      // a unit ("twenty thirty dollars"), and "two thousand" before a noun counts it.
      if (!year || cx::year_reads_here(near)) {
        // After "the" a quarter stays a phrase, its year written: "the first quarter of 2024".
        if (d->size() > 3 && (*d)[0] == 'Q' && near.prev_is(itn_words::determiner)) {
          if (const std::size_t of = reading.lower.find(" of "); of != std::string_view::npos)
            return Answer{std::string(reading.s.substr(0, of + 4)) + d->substr(d->find(' ') + 1), itn_priority::date};
        }
        return Answer{std::move(*d), itn_priority::date};
      }
    }
  }
  if (time_at_end) {
    if (auto t = en::time::parse(reading.s)) {
      if (t->ends_with('.') && near.next() == ".") t->pop_back();  // "p.m." ends the sentence
      // Without a.m., p.m. or a zone, a clock reading needs its context.
      const bool marked = t->find(' ') != std::string::npos;
      if (marked || cx::plain_time_reads_here(reading.lower, near)) return Answer{std::move(*t), itn_priority::time};
    }
  }
  return std::nullopt;
}

// A network address, a version or a domain. Inside a sentence an address reading must be the
// whole span and end where the address ends, so that it cannot carry the prose around an
// address along with it.
Decision read_address(const SpanReading& reading) {
  const auto& near = reading.near;
  const bool dotted = reading.screen ? reading.screen->dot.within(reading.begin, reading.end) ||
                                           reading.screen->scheme.opens(reading.begin, reading.end)
                                     : en::electronic::might_read(reading.s);
  if (!dotted) return std::nullopt;
  // A span that holds "at" is an e-mail address, whole, or no address at all.
  for (std::ptrdiff_t k = 0; k < near.size(); ++k) {
    if (near.at(k) != "at") continue;
    if (auto email = cx::email_address(near)) return Answer{std::move(*email), itn_priority::electronic};
    return std::nullopt;
  }
  // Number words joined by "dot" are an address or a version, read below or not at all, and
  // never a domain; nor does a domain start or end inside a run of number words.
  bool numbers = true;
  for (std::ptrdiff_t k = 0; k < near.size() && numbers; ++k)
    numbers = near.at_is(k, itn_words::number_word | itn_words::digit) || near.at(k) == "dot";
  const bool inside_numbers =
      (near.at_is(0, itn_words::number_word) && near.prev_is(itn_words::number_word)) ||
      (near.at_is(near.size() - 1, itn_words::number_word) && near.next_is(itn_words::number_word));
  // Groups of number words joined by "dot" are a network address or a version, read whole: the
  // whole run of groups, or nothing ("three hundred dot five hundred dot nine hundred dot one" is
  // no address, and no shorter span of it is a version). Where the run goes on, groups are read
  // only to tell whether the span is declined, which number words alone already tell.
  const bool whole = cx::whole_number_run(near) && near.prev() != "dot" && near.next() != "dot";
  if ((whole || !(numbers || inside_numbers)) && (!reading.screen || reading.screen->may_be_dotted_groups(near))) {
    if (auto groups = cx::dotted_groups(reading.lower)) {
      if (whole) return Answer{std::move(*groups), itn_priority::electronic};
      return std::optional<Answer>();
    }
  }
  if (numbers || inside_numbers) return std::optional<Answer>();
  if (!address_edges_hold(reading.s)) return std::nullopt;
  if (auto address = en::electronic::read(reading.s);
      address && address->complete && (!address->bare_domain || cx::domain_words_hold(near)))
    return Answer{std::move(address->text), itn_priority::electronic};
  return std::nullopt;
}

// A decimal, a fraction or an ordinal.
std::optional<Answer> read_part_number(const SpanReading& reading, bool keep_second) {
  const auto& near = reading.near;
  if (reading.one_quantity && (reading.first & open_decimal) &&
      ((reading.last & end_quantity) || reading.within(&ItnScreens::point))) {
    if (auto written_decimal = en::decimal::parse(reading.s)) {
      // "a hundred thousand" is 100,000, never "100 thousand"; "2 million" stays as it is.
      if (auto whole_form = thousands_whole(*written_decimal)) *written_decimal = std::move(*whole_form);
      return Answer{std::move(*written_decimal), itn_priority::decimal};
    }
  }
  if ((reading.first & open_fraction) && (reading.last & end_fraction)) {
    if (auto fraction = answer(en::fraction::parse(reading.s), itn_priority::fraction)) return fraction;
  }
  // An ordinal after a number word, or a big one before "of", stays a word.
  const bool stays = near.prev_is(itn_words::number_word) ||
                     (near.at_is(near.size() - 1, itn_words::scale_ordinal) && near.next() == "of");
  // An ordinal word alone, or a number before one.
  if ((reading.last & end_ordinal) && ((reading.first & open_number) || reading.word_count == 1) && !stays) {
    if (auto written_ordinal = en::ordinal::parse(reading.s)) {
      bool word = false;
      if (reading.word_count == 1) {
        // First to ninth stay words in prose ("the second time", "I came third").
        const bool small = written_ordinal->size() == 3 && text::is_ascii_digit((*written_ordinal)[0]);
        word = small || (keep_second && reading.lower == "second") || cx::ordinal_stays_a_word(reading.lower, near);
      }
      if (!word) return Answer{std::move(*written_ordinal), itn_priority::ordinal};
    }
  }
  return std::nullopt;
}

// The last class: a telephone number, a digit string or a cardinal, read from the span's whole
// run of number words.
std::optional<Answer> read_cardinal(const SpanReading& reading) {
  const auto& near = reading.near;
  if (auto phone = cx::telephone_in_groups(near)) return Answer{std::move(*phone), itn_priority::cardinal};
  // A telephone number spoken partly in groups ("eight hundred five five five ..."), whole: after
  // "plus" a country code, else some digits in groups.
  const bool grouped =
      !reading.screen || near.at(0) == "plus" ||
      reading.screen->grouping.in(static_cast<std::size_t>(near.s), static_cast<std::size_t>(near.e)) > 0;
  if (near.size() >= 5 && grouped && cx::whole_number_run(near)) {
    if (auto phone = en::telephone::parse_grouped_phone_number(reading.lower))
      return Answer{std::move(*phone), itn_priority::cardinal};
  }
  // Digit words are read whole, as a digit string or a telephone number, and never as a sum.
  if (all_digit_words(near) || text::starts_with_ignore_ascii_case(reading.s, "plus ")) {
    // A run of digit words that opens with "oh" or "o" is left as spoken (digit_run).
    const bool plus = !all_digit_words(near);
    if (!cx::whole_number_run(near) || (!plus && (near.at(0) == "oh" || near.at(0) == "o"))) return std::nullopt;
    auto digits = digit_run(reading.s);
    if (!digits) return std::nullopt;
    return Answer{std::move(*digits), itn_priority::cardinal};
  }
  // A number that the words around it leave as spoken is not read.
  if (!reading.one_quantity || !(reading.first & open_cardinal) || !cx::whole_number_run(near) ||
      cx::minutes_of_a_time_phrase(near) || cx::number_pair(near) == cx::NumberPair::spoken)
    return std::nullopt;
  if (auto number = en::cardinal::parse_with_reading(reading.s, en::cardinal::words_to_number)) {
    if (reading.word_count == 1 && reading.lower == "one" && cx::one_stays_a_word(near)) return std::nullopt;
    // Zero to nine stay words in prose, unless they label, score or sum.
    if (reading.word_count == 1 && number->size() == 1 && cx::small_number_stays_a_word(near)) return std::nullopt;
    return Answer{std::move(*number), itn_priority::cardinal};
  }
  return std::nullopt;
}

std::string run_sentence(std::string_view input, std::uint32_t span_limit, bool aviation_numbers, bool keep_second,
                         bool screens) {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return {};
  const sentence::Tokens tokens = sentence::tokenize(trimmed);
  const itn_words::SentenceWords words(tokens);
  // Each class reads only spans that hold what its forms need (a number word at the end, a
  // currency, a "dot"): a class whose screen fails would decline, so it is not asked.
  std::optional<ItnScreens> screen;
  if (screens) screen.emplace(words);
  std::string lower_holder;
  auto chain = [&](const sentence::Span& span) -> std::optional<Answer> {
    std::string_view span_text = span.text;
    if (auto custom = answer(custom_rules::parse(span_text), itn_priority::custom_rules)) return custom;
    // Every built-in class reads words; a span of marks and digits alone is declined by all.
    if (!might_hold_words(span_text)) return std::nullopt;
    const std::size_t first_token = span.before.size(), end_token = tokens.list.size() - span.after.size();
    SpanReading reading{span_text,
                        {},
                        cx::Near{words, static_cast<std::ptrdiff_t>(first_token),
                                 static_cast<std::ptrdiff_t>(end_token), span.after_rewrite},
                        screen ? &*screen : nullptr,
                        0,
                        0,
                        ~0u,
                        ~0u,
                        1,
                        false};
    if (screen) {
      reading.begin = words.lowered_at(first_token).first;
      reading.end = words.lowered_at(end_token - 1).second;
      reading.first = screen->token[first_token];
      reading.last = screen->token[end_token - 1];
    }
    for (std::size_t k = first_token + 1; k < end_token; ++k)
      if (words.starts_word(static_cast<std::ptrdiff_t>(k))) ++reading.word_count;
    reading.lower = words.span_lower(first_token, end_token, lower_holder);
    const auto& near = reading.near;
    if (cx::ends_inside_a_number(near) || cx::starts_inside_a_number(near) || cx::cents_of_spoken_dollars(near))
      return std::nullopt;
    if (reading.within(&ItnScreens::phrase)) {
      if (auto found = read_phrase(reading, span)) return found;
    }
    if (auto mark = en::punctuation::parse(span_text)) {
      if (auto use = cx::mark_use(reading.lower, *mark, near))
        return Answer{std::move(*mark), itn_priority::punctuation, use->join_before, use->join_after};
    }
    if (auto unit = cx::number_with_letter(near)) return Answer{std::move(*unit), itn_priority::cardinal};
    // Before a street a number is its house number, never a clock time or a count.
    if (reading.last & end_number) {
      if (auto house = cx::house_number(near)) return Answer{std::move(*house), itn_priority::cardinal};
    }
    // One number, and a number before any scale word: the quantity classes read nothing else. A
    // quantity is read from the start of its number words, never from their tail ("twenty thirty
    // dollars" is no "twenty $30").
    reading.one_quantity = !cx::joins_separate_numbers(near) && !cx::opens_with_bare_scale(near) &&
                           (!near.prev_is(itn_words::number_word) || near.after_reading);
    if (auto found = read_quantity(reading)) return found;
    const bool number_at_end = (reading.last & end_number) != 0;
    if (aviation_numbers && number_at_end && (reading.first & open_cardinal)) {
      if (auto found = answer(en::cardinal::parse_with_reading(span_text, en::cardinal::words_to_number_aviation),
                              itn_priority::aviation_cardinal))
        return found;
    }
    if (auto found = read_time_or_date(reading)) return found;
    if (auto decision = read_address(reading)) return std::move(*decision);
    if (auto found = read_part_number(reading, keep_second)) return found;
    if (aviation_numbers || !number_at_end) return std::nullopt;
    return read_cardinal(reading);
  };
  return sentence::run(tokens, span_limit, chain);
}

}  // namespace

std::string normalize_sentence_inner(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                     bool keep_second) {
  return run_sentence(input, span_limit, aviation_numbers, keep_second, true);
}

std::string normalize_sentence_unscreened(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                          bool keep_second) {
  return run_sentence(input, span_limit, aviation_numbers, keep_second, false);
}

}  // namespace text_processing
