#include "itn_context.hpp"

#include <string>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn_context {

namespace {

using itn_words::lookup;

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!text::is_ascii_digit(c)) return false;
  return true;
}

bool is_number(std::string_view lower) { return is_number_word(lower) || is_digits(lower); }

// The k-th token from the span: before it for k < 0, after it for k > 0.
bool number_at(const Near& a, std::ptrdiff_t k) {
  return k < 0 ? a.prev_is(fact::number_word, -k) || is_digits(a.prev(-k))
               : a.next_is(fact::number_word, k) || is_digits(a.next(k));
}

bool starts_upper(std::string_view typed) {
  return !typed.empty() && text::is_upper_letter(text::first_code_point(typed));
}

}  // namespace

bool is_number_word(std::string_view lower) { return (lookup(lower).facts & fact::number_word) != 0; }

bool is_digit_word(std::string_view lower) { return (lookup(lower).facts & fact::digit) != 0; }

bool whole_number_run(const Near& a) {
  if (a.prev_is(fact::number_word) || a.next_is(fact::number_word)) return false;
  // "two and a half hours" is said and written as one quantity.
  return !(a.next() == "and" && a.next(2) == "a");
}

bool one_stays_a_word(const Near& a) {
  if (a.prev_is(fact::label)) return false;
  if (a.prev_is(fact::determiner | fact::before_pronoun_one)) return true;
  // "the big one", "a red one": a determiner with one word between.
  if (a.prev_is(fact::determiner, 2) && text::is_all_ascii_letters(a.prev()) && !a.prev_is(fact::number_word))
    return true;
  if (a.prev() == "by" && a.prev(2) == "one") return true;  // "one by one"
  if (a.next_is(fact::after_pronoun_one)) return true;
  // "I want one.": at the end of a clause it stands for a thing, unless it counts or labels.
  const bool clause_end = a.next().empty() || a.next_is(fact::closing_mark);
  return clause_end && !a.prev().empty() && !number_at(a, -1) && !a.prev_is(fact::before_counted_one);
}

bool ordinal_stays_a_word(std::string_view ordinal, const Near& a) {
  if (a.prev() == "a" || a.prev() == "an" || a.prev() == "another") return true;
  if (a.next() == "one" || a.next() == "ones") return true;  // "the first one"
  // "the first of them", "first of all"; a month after "of" makes it a date ("first of may").
  if (a.next() == "of" && !a.next_is(fact::month, 2)) return true;
  if (ordinal == "second") return a.prev_is(fact::before_second_of_time) || a.next_is(fact::after_second);
  if (ordinal == "first") {
    if (a.prev() == "at") return true;                                             // "at first"
    if (a.next() == "place" && a.prev() == "the" && a.prev(2) == "in") return true;  // "in the first place"
    if (a.next() == "and" && a.next(2) == "foremost") return true;
    return a.next_is(fact::after_first);
  }
  return false;
}

bool after_time_word(const Near& a) { return a.prev_is(fact::time_word); }

bool opens_a_time_phrase(const Near& a) {
  if (after_time_word(a) || a.prev() == "about") return true;
  // "it is", "it was", "it's" (split at its apostrophe, or one word with a typographic one), "the
  // time is".
  const auto subject = [](std::string_view w) { return w == "it" || w == "time"; };
  if (a.prev() == "is" || a.prev() == "was") return subject(a.prev(2));
  if (a.prev() == "s" && a.prev(2) == "'") return subject(a.prev(3));
  return a.prev() == "it\u2019s" || a.prev() == "time\u2019s";
}

bool ends_a_time_phrase(const Near& a) {
  const std::string_view p = a.prev();
  if (p != "past" && p != "to" && p != "till" && p != "til" && p != "after" && p != "before") return false;
  const std::string_view p2 = a.prev(2);
  return a.prev_is(fact::number_word, 2) || p2 == "quarter" || p2 == "half" || p2 == "minutes" || p2 == "minute";
}

bool plain_time_reads_here(std::string_view s, const Near& a) {
  if (text::contains(s, "o'clock") || text::contains(s, "oclock") || text::contains(s, "past ")) return true;
  if (text::starts_with_ignore_ascii_case(s, "quarter to ")) return true;
  if (std::size_t at = s.find(" to "); at != std::string_view::npos) {
    // "from nine to five" and "six to eight" are ranges.
    if (a.prev() == "from" || a.prev() == "between") return false;
    std::string_view minutes = s.substr(0, at);
    if (text::contains(minutes, " min")) return true;  // "ten minutes to six" says what it is
    // Two bare numbers ("ten to five") are a clock reading only inside a whole time phrase; "the
    // vote was five to four" is a score.
    if (!opens_a_time_phrase(a)) return false;
    auto m = itn::en::cardinal::words_to_i64(minutes);
    return m && *m % 5 == 0 && *m <= 30;
  }
  if (!after_time_word(a)) return false;
  // "two three" is no clock time; minutes below ten are spoken with "oh" ("two oh three").
  if (a.size() == 2 && a.at_is(1, fact::ones) && a.w.value(a.s + 1) < 10) return false;
  return true;
}

std::optional<MarkUse> mark_use(std::string_view spoken, std::string_view mark, const Near& a) {
  // "dot" is a mark only inside an address, a number or a domain, which their own readings take.
  if (spoken == "dot") return std::nullopt;
  // "the question mark", "a comma", "to dash": the mark is named, not written.
  if (a.prev_is(fact::determiner) || a.prev() == "to" || a.prev() == "of" || a.prev() == "per") return std::nullopt;
  const bool closing = lookup(mark).facts & fact::closing_mark;
  if (lookup(spoken).facts & fact::word_mark) {
    if (spoken == "percent") {
      if (!is_digits(a.prev())) return std::nullopt;
      return MarkUse{true, false};
    }
    if (spoken == "plus" || spoken == "equals") {
      if (!number_at(a, -1) || !number_at(a, 1)) return std::nullopt;
      return MarkUse{};
    }
  }
  // A closing mark closes something: not at the start of the text, and not right before a mark
  // that closes it already ("hello period.").
  if (closing && (a.prev().empty() || a.next_is(fact::closing_mark))) return std::nullopt;
  MarkUse use;
  if (closing) use.join_before = true;
  if (mark == "(" || mark == "[" || mark == "{" || mark == "#") use.join_after = true;
  if (mark == "-" && spoken == "hyphen") use.join_before = use.join_after = true;
  if (mark == "/" || mark == "_" || mark == "@") use.join_before = use.join_after = true;
  return use;
}

bool title_reads_here(std::string_view title, const Near& a) {
  if (a.next().empty() || !text::is_letter(text::first_code_point(a.next_typed()))) return false;
  if (a.prev_is(fact::determiner | fact::subject)) return false;
  // "Anna misses Paris": after a name a lower-case title word is a verb.
  if (starts_upper(a.prev_typed()) && !starts_upper(title)) return false;
  // A title that is also a verb form is a title only where no subject can stand before it: at the
  // start, after a preposition or a conjunction, or after a verb in the past ("visited").
  if (text::eq_ignore_ascii_case(title, "misses") && !a.prev().empty() && !a.prev_at_start() &&
      !a.prev_is(fact::function_word) && !a.prev().ends_with("ed"))
    return false;
  if (starts_upper(a.next_typed())) return true;
  // Text without capitals cannot show a name; any word that cannot stand for one rules it out.
  return !a.w.cased() && !a.next_is(fact::no_name | fact::determiner);
}

std::optional<NumberPair> number_pair(const Near& a) {
  // Longer spoken numbers than this are not looked through for the words around a pair.
  constexpr std::ptrdiff_t kLongestNumber = 8;
  const auto& w = a.w;
  std::string_view before, after;
  if (a.prev() == "to") {
    // The span is the second number: the first is the run of number words before "to".
    std::ptrdiff_t k = a.s - 1, n = 0;
    while (k > 0 && n < kLongestNumber && is_number(w.lower(k - 1))) --k, ++n;
    if (n == 0) return std::nullopt;
    before = w.lower(k - 1);
    after = a.next();
  } else if (a.next() == "to") {
    std::ptrdiff_t k = a.e + 1, n = 0;
    while (k < static_cast<std::ptrdiff_t>(w.size()) && n < kLongestNumber && is_number(w.lower(k))) ++k, ++n;
    if (n == 0) return std::nullopt;
    before = a.prev();
    after = w.lower(k);
  } else {
    return std::nullopt;
  }
  if (before == "from" || before == "between") return NumberPair::range;
  // Nothing before it says what the pair is: "Ten to five, and still no sign of him."
  if (before.empty() || (lookup(before).facts & fact::opens_sentence)) return NumberPair::spoken;
  // "two to three days"; "won three to one at halftime" is a score.
  if (!after.empty() && text::is_ascii_letter(after[0]) && !(lookup(after).facts & fact::function_word))
    return NumberPair::range;
  return NumberPair::score;
}

bool small_number_stays_a_word(const Near& a) {
  // A label: "page one", "chapter two", "version three", "number five".
  if (a.prev_is(fact::label)) return false;
  // A score or a ratio: "won three to one", "odds of five to one".
  if (const auto pair = number_pair(a)) return *pair != NumberPair::score;
  // A sum: "two plus two", "three times four".
  return !(a.prev_is(fact::operator_word) && number_at(a, -2)) && !(a.next_is(fact::operator_word) && number_at(a, 2));
}

bool joins_separate_numbers(const Near& span) {
  const auto& w = span.w;
  for (std::ptrdiff_t i = span.s; i + 1 < span.e; ++i) {
    if (w.lower(i) == "point") return false;
    const std::uint64_t f = w.facts(i), g = w.facts(i + 1);
    if (!(f & (fact::ones | fact::tens)) || !(g & (fact::ones | fact::tens))) continue;
    const std::int32_t next = w.value(i + 1);
    // "twenty five": tens and a digit make one number.
    if ((f & fact::tens) && (g & fact::ones) && next >= 1 && next <= 9) continue;
    // Years are spoken in pairs: "nineteen eighty four", "twenty twelve", "twenty twenty".
    if ((f & fact::teen) && (g & fact::tens)) continue;
    if (w.lower(i) == "twenty" && ((g & fact::tens) || (g & fact::teen))) continue;
    return true;
  }
  return false;
}

bool opens_with_bare_scale(const Near& span) {
  if (span.size() < 1) return false;
  if (span.at_is(0, fact::scale)) return true;
  // "a thousand years" is a word; "a hundred and ten meters" is one number with "a" for one.
  if ((span.at(0) != "a" && span.at(0) != "an") || span.size() < 2 || !span.at_is(1, fact::scale)) return false;
  const std::ptrdiff_t more = span.size() > 2 && span.at(2) == "and" ? 3 : 2;
  return more >= span.size() || !span.at_is(more, fact::number_word);
}

bool is_duration(std::string_view written) {
  const auto space = written.rfind(' ');
  const std::string_view unit = space == std::string_view::npos ? written : written.substr(space + 1);
  for (std::string_view u : {"h", "min", "s", "ms", "d", "wk", "yr", "\u00b5s", "us", "ns"})
    if (unit == u) return true;
  return false;
}

std::optional<std::string> dotted_groups(std::string_view s) {
  namespace c = itn::en::cardinal;
  const auto words = text::split_white_space(s);
  std::vector<std::vector<std::string_view>> groups(1);
  for (auto w : words) {
    if (w == "dot") groups.emplace_back();
    else groups.back().push_back(w);
  }
  if (groups.size() < 2) return std::nullopt;
  std::string out;
  for (const auto& g : groups) {
    if (g.empty()) return std::nullopt;
    std::string digits;
    bool spelled = g.size() > 1;
    for (auto w : g) {
      if (auto d = c::single_digit_char(w)) digits += *d;
      else spelled = false;
    }
    std::optional<c::i128> value;
    if (spelled && g.size() <= 3) {
      value = 0;
      for (char d : digits) *value = *value * 10 + (d - '0');
    } else if (!spelled) {
      value = c::grammatical_words_to_number(g);
    }
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    if (!out.empty()) out += '.';
    out += spelled ? digits : std::to_string(static_cast<long long>(*value));
  }
  // Four groups make a network address, each group a byte.
  if (groups.size() == 4)
    for (std::size_t at = 0, k = 0; k < 4; ++k) {
      const auto dot = out.find('.', at);
      if (std::stoll(out.substr(at, dot - at)) > 255) return std::nullopt;
      at = dot + 1;
    }
  return out;
}

}  // namespace text_processing::itn_context
