#include "itn_context.hpp"

#include <array>
#include <string>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn_context {

namespace {

template <std::size_t N>
bool one_of(std::string_view w, const std::array<std::string_view, N>& list) {
  for (auto x : list)
    if (x == w) return true;
  return false;
}

// Words that make the next word a noun or pronoun ("the one", "a second", "the doctor").
constexpr auto kDeterminers = std::to_array<std::string_view>({
    "a", "an", "another", "any", "each", "either", "every", "her", "his", "its", "my", "neither", "no",
    "our", "some", "such", "that", "the", "their", "these", "this", "those", "what", "which", "whose",
    "your",
});

// Words after which a lone "one" stands for a thing or a person: "at least one", "the only one".
constexpr auto kBeforePronounOne = std::to_array<std::string_view>({
    "least", "most", "only", "last", "next", "other", "same", "little", "right", "wrong", "someone",
});

// Words after a lone "one" that make it a pronoun or part of a set phrase: "one of them",
// "one another", "one by one", "one is never sure", "one day".
constexpr auto kAfterPronounOne = std::to_array<std::string_view>({
    "of", "another", "by", "after", "'", "is", "was", "can", "could", "must", "should", "would", "will",
    "may", "might", "has", "does", "needs", "gets", "cannot", "day", "time", "way", "thing", "hand",
    "moment", "second", "minute", "bit", "more",
});

// Words after which a lone "one" at the end of a clause still counts: "two to one".
constexpr auto kBeforeCountedOne = std::to_array<std::string_view>({
    "to", "and", "or", "plus", "minus", "times", "over",
});

// Nouns that take a number as their label: "page one", "chapter one is short".
constexpr auto kLabels = std::to_array<std::string_view>({
    "number", "page", "chapter", "version", "level", "step", "part", "room", "gate", "line", "channel",
    "track", "season", "episode", "volume", "grade", "floor", "unit", "route", "day", "week", "year",
    "phase", "round", "stage", "act", "scene", "lane", "platform", "terminal", "row", "seat", "table",
    "item", "option", "case", "figure", "slide", "question", "exercise", "lesson", "apartment", "suite",
});

constexpr auto kMonths = std::to_array<std::string_view>({
    "january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
    "november", "december",
});

// "second" as a unit of time, after these words: "just a second", "one second", "per second".
constexpr auto kBeforeSecondOfTime = std::to_array<std::string_view>({
    "one", "per", "each", "every", "split", "this", "that",
});

// Nouns and adverbs after "second" in set phrases or as a unit of time: "a second opinion",
// "on second thought", "a second later".
constexpr auto kAfterSecond = std::to_array<std::string_view>({
    "thought", "thoughts", "opinion", "opinions", "nature", "guess", "guessing", "hand", "chance",
    "chances", "wind", "look", "best", "fiddle", "later", "ago", "left", "longer", "or",
});

// Nouns after "first" in set phrases: "first things first", "first aid", "first off".
constexpr auto kAfterFirst = std::to_array<std::string_view>({
    "things", "off", "hand", "aid", "glance", "sight", "foremost",
});

constexpr auto kTimeWords = std::to_array<std::string_view>({
    "at", "by", "until", "till", "til", "from", "before", "after", "around", "since",
});

// Words before a verb: "she misses the bus", "who misses".
constexpr auto kSubjects = std::to_array<std::string_view>({
    "i", "you", "he", "she", "it", "we", "they", "who", "everyone", "someone", "nobody", "everybody",
    "anyone", "one", "to", "never", "always", "really", "still", "also", "just", "often", "rarely",
    "sometimes", "usually",
});

// Words that never follow a title in place of a name.
constexpr auto kNoName = std::to_array<std::string_view>({
    "a", "an", "the", "and", "or", "but", "of", "to", "in", "on", "at", "for", "with", "by", "from",
    "is", "was", "are", "were", "be", "has", "had", "have", "will", "would", "can", "could", "should",
    "said", "says", "told", "asked", "me", "him", "her", "them", "us", "you", "it", "my", "your", "his",
    "their", "our", "this", "that", "if", "so", "as", "who", "when", "not", "too", "again",
});

// Spoken marks that are also everyday words ("the period", "a dash of salt").
constexpr auto kWordMarks = std::to_array<std::string_view>({
    "period", "comma", "colon", "semicolon", "hyphen", "dash", "ellipsis", "ampersand", "asterisk",
    "hash", "percent", "plus", "equals", "tilde", "underscore", "pipe", "slash",
});

constexpr auto kClosingMarks = std::to_array<std::string_view>({
    ".", ",", ";", ":", "?", "!", "...", ")", "]", "}", "%",
});

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!text::is_ascii_digit(c)) return false;
  return true;
}

bool is_number(std::string_view lower) { return is_number_word(lower) || is_digits(lower); }

bool is_operator(std::string_view w) {
  return w == "plus" || w == "minus" || w == "times" || w == "over" || w == "equals" || w == "to" || w == "+" ||
         w == "=" || w == "-";
}

// Prepositions and conjunctions: after them a noun phrase starts, never a verb.
constexpr auto kFunctionWords = std::to_array<std::string_view>({
    "about", "above", "after", "against", "along", "among", "and", "around", "as", "at", "before", "behind",
    "below", "beside", "between", "beyond", "but", "by", "dear", "during", "except", "for", "from", "if", "in",
    "inside", "into", "like", "near", "nor", "of", "off", "on", "onto", "or", "over", "past", "since", "so",
    "than", "that", "through", "to", "toward", "towards", "under", "until", "unlike", "upon", "via", "when",
    "where", "while", "with", "within", "without", "yet", ",", ";", ":", "(", "\"",
});

bool is_function_word(std::string_view w) { return one_of(w, kFunctionWords); }

bool opens_sentence(std::string_view t) {
  return t == "." || t == "!" || t == "?" || t == ":" || t == "\"" || t == "(" || t == "[" || t == "{";
}

bool starts_upper(std::string_view typed) {
  return !typed.empty() && text::is_upper_letter(text::first_code_point(typed));
}

bool has_upper(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

}  // namespace

Around around(const sentence::Span& span) {
  Around a;
  const auto& b = span.before;
  const auto& f = span.after;
  if (!b.empty()) {
    a.prev_typed = b.back().text;
    a.prev = text::to_lower(a.prev_typed);
    a.prev_at_start = b.size() == 1 || opens_sentence(b[b.size() - 2].text);
    if (b.size() >= 2) a.prev2 = text::to_lower(b[b.size() - 2].text);
    if (b.size() >= 3) a.prev3 = text::to_lower(b[b.size() - 3].text);
  }
  if (!f.empty()) {
    a.next_typed = f.front().text;
    a.next = text::to_lower(a.next_typed);
    if (f.size() >= 2) a.next2 = text::to_lower(f[1].text);
    if (f.size() >= 3) a.next3 = text::to_lower(f[2].text);
  }
  a.cased = has_upper(span.text);
  for (const auto& t : b) a.cased = a.cased || has_upper(t.text);
  for (const auto& t : f) a.cased = a.cased || has_upper(t.text);
  return a;
}

bool is_number_word(std::string_view lower) {
  namespace c = itn::en::cardinal;
  return lower == "oh" || c::ones_value(lower) || c::tens_value(lower) || c::scale_value(lower);
}

bool is_digit_word(std::string_view lower) { return itn::en::cardinal::single_digit_char(lower).has_value(); }

bool whole_number_run(const Around& a) {
  if (is_number_word(a.prev) || is_number_word(a.next)) return false;
  // "two and a half hours" is said and written as one quantity.
  return !(a.next == "and" && a.next2 == "a");
}

bool one_stays_a_word(const Around& a) {
  if (one_of(a.prev, kLabels)) return false;
  if (one_of(a.prev, kDeterminers) || one_of(a.prev, kBeforePronounOne)) return true;
  // "the big one", "a red one": a determiner with one word between.
  if (one_of(a.prev2, kDeterminers) && text::is_all_ascii_letters(a.prev) && !is_number_word(a.prev))
    return true;
  if (a.prev == "by" && a.prev2 == "one") return true;  // "one by one"
  if (one_of(a.next, kAfterPronounOne)) return true;
  // "I want one.": at the end of a clause it stands for a thing, unless it counts or labels.
  const bool clause_end = a.next.empty() || one_of(a.next, kClosingMarks);
  return clause_end && !a.prev.empty() && !is_number(a.prev) && !one_of(a.prev, kBeforeCountedOne);
}

bool ordinal_stays_a_word(std::string_view ordinal, const Around& a) {
  if (a.prev == "a" || a.prev == "an" || a.prev == "another") return true;
  if (a.next == "one" || a.next == "ones") return true;  // "the first one"
  // "the first of them", "first of all"; a month after "of" makes it a date ("first of may").
  if (a.next == "of" && !one_of(a.next2, kMonths)) return true;
  if (ordinal == "second") return one_of(a.prev, kBeforeSecondOfTime) || one_of(a.next, kAfterSecond);
  if (ordinal == "first") {
    if (a.prev == "at") return true;                               // "at first"
    if (a.next == "place" && a.prev == "the" && a.prev2 == "in") return true;  // "in the first place"
    if (a.next == "and" && a.next2 == "foremost") return true;
    return one_of(a.next, kAfterFirst);
  }
  return false;
}

bool after_time_word(const Around& a) { return one_of(a.prev, kTimeWords); }

bool opens_a_time_phrase(const Around& a) {
  if (after_time_word(a) || a.prev == "about") return true;
  // "it is", "it was", "it's" (split at its apostrophe, or one word with a typographic one), "the
  // time is".
  const auto subject = [](std::string_view w) { return w == "it" || w == "time"; };
  if (a.prev == "is" || a.prev == "was") return subject(a.prev2);
  if (a.prev == "s" && a.prev2 == "'") return subject(a.prev3);
  return a.prev == "it\u2019s" || a.prev == "time\u2019s";
}

bool follows_time_word(const sentence::Span& span) {
  if (span.before.empty()) return false;
  std::string_view prev = span.before.back().text;
  for (auto w : kTimeWords)
    if (text::eq_ignore_ascii_case(prev, w)) return true;
  return false;
}

bool ends_a_time_phrase(const Around& a) {
  if (a.prev != "past" && a.prev != "to" && a.prev != "till" && a.prev != "til" && a.prev != "after" &&
      a.prev != "before")
    return false;
  return is_number_word(a.prev2) || a.prev2 == "quarter" || a.prev2 == "half" || a.prev2 == "minutes" ||
         a.prev2 == "minute";
}

bool plain_time_reads_here(std::string_view s, const Around& a) {
  if (text::contains(s, "o'clock") || text::contains(s, "oclock") || text::contains(s, "past ")) return true;
  if (text::starts_with_ignore_ascii_case(s, "quarter to ")) return true;
  if (std::size_t at = s.find(" to "); at != std::string_view::npos) {
    // "from nine to five" and "six to eight" are ranges.
    if (a.prev == "from" || a.prev == "between") return false;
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
  auto words = text::split_white_space(s);
  if (words.size() == 2) {
    auto m = itn::en::cardinal::ones_value(words[1]);
    if (m && *m < 10) return false;
  }
  return true;
}

std::optional<MarkUse> mark_use(std::string_view spoken, std::string_view mark, const Around& a) {
  // "dot" is a mark only inside an address, a number or a domain, which their own readings take.
  if (spoken == "dot") return std::nullopt;
  // "the question mark", "a comma", "to dash": the mark is named, not written.
  if (one_of(a.prev, kDeterminers) || a.prev == "to" || a.prev == "of" || a.prev == "per") return std::nullopt;
  const bool closing = one_of(mark, kClosingMarks);
  if (one_of(spoken, kWordMarks)) {
    if (spoken == "percent") {
      if (!is_digits(a.prev)) return std::nullopt;
      return MarkUse{true, false};
    }
    if (spoken == "plus" || spoken == "equals") {
      if (!is_number(a.prev) || !is_number(a.next)) return std::nullopt;
      return MarkUse{};
    }
  }
  // A closing mark closes something: not at the start of the text, and not right before a mark
  // that closes it already ("hello period.").
  if (closing && (a.prev.empty() || one_of(a.next, kClosingMarks))) return std::nullopt;
  MarkUse use;
  if (closing) use.join_before = true;
  if (mark == "(" || mark == "[" || mark == "{" || mark == "#") use.join_after = true;
  if (mark == "-" && spoken == "hyphen") use.join_before = use.join_after = true;
  if (mark == "/" || mark == "_" || mark == "@") use.join_before = use.join_after = true;
  return use;
}

bool is_title_word(std::string_view lower) {
  return lower == "doctor" || lower == "misses" || lower == "mister" || lower == "saint";
}

bool title_reads_here(std::string_view title, const Around& a) {
  if (a.next.empty() || !text::is_letter(text::first_code_point(a.next_typed))) return false;
  if (one_of(a.prev, kDeterminers) || one_of(a.prev, kSubjects)) return false;
  // "Anna misses Paris": after a name a lower-case title word is a verb.
  if (starts_upper(a.prev_typed) && !starts_upper(title)) return false;
  // A title that is also a verb form is a title only where no subject can stand before it: at the
  // start, after a preposition or a conjunction, or after a verb in the past ("visited").
  if (text::eq_ignore_ascii_case(title, "misses") && !a.prev.empty() && !a.prev_at_start &&
      !is_function_word(a.prev) && !a.prev.ends_with("ed"))
    return false;
  if (starts_upper(a.next_typed)) return true;
  // Text without capitals cannot show a name; any word that cannot stand for one rules it out.
  return !a.cased && !one_of(a.next, kNoName) && !one_of(a.next, kDeterminers);
}

std::optional<NumberPair> number_pair(const sentence::Span& span) {
  // Longer spoken numbers than this are not looked through for the words around a pair.
  constexpr std::size_t kLongestNumber = 8;
  const auto& b = span.before;
  const auto& f = span.after;
  const auto lower = [](const sentence::Pretoken& t) { return text::to_lower(t.text); };
  std::string before, after;
  if (!b.empty() && lower(b.back()) == "to") {
    // The span is the second number: the first is the run of number words before "to".
    std::size_t k = b.size() - 1, n = 0;
    while (k > 0 && n < kLongestNumber && is_number(lower(b[k - 1]))) --k, ++n;
    if (n == 0) return std::nullopt;
    if (k > 0) before = lower(b[k - 1]);
    if (!f.empty()) after = lower(f.front());
  } else if (!f.empty() && lower(f.front()) == "to") {
    std::size_t k = 1, n = 0;
    while (k < f.size() && n < kLongestNumber && is_number(lower(f[k]))) ++k, ++n;
    if (n == 0) return std::nullopt;
    if (!b.empty()) before = lower(b.back());
    if (k < f.size()) after = lower(f[k]);
  } else {
    return std::nullopt;
  }
  if (before == "from" || before == "between") return NumberPair::range;
  // Nothing before it says what the pair is: "Ten to five, and still no sign of him."
  if (before.empty() || opens_sentence(before)) return NumberPair::spoken;
  // "two to three days"; "won three to one at halftime" is a score.
  if (!after.empty() && text::is_ascii_letter(after[0]) && !is_function_word(after)) return NumberPair::range;
  return NumberPair::score;
}

bool small_number_stays_a_word(const sentence::Span& span, const Around& a) {
  // A label: "page one", "chapter two", "version three", "number five".
  if (one_of(a.prev, kLabels)) return false;
  // A score or a ratio: "won three to one", "odds of five to one".
  if (const auto pair = number_pair(span)) return *pair != NumberPair::score;
  // A sum: "two plus two", "three times four".
  return !(is_operator(a.prev) && is_number(a.prev2)) && !(is_operator(a.next) && is_number(a.next2));
}

bool joins_separate_numbers(std::string_view s) {
  namespace c = itn::en::cardinal;
  const auto words = text::split_white_space(s);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string_view a = words[i], b = words[i + 1];
    if (a == "point") return false;
    const auto ones = c::ones_value(a);
    const bool tens = c::tens_value(a).has_value();
    if (!ones && !tens) continue;
    const auto next_ones = c::ones_value(b);
    const bool next_tens = c::tens_value(b).has_value();
    if (!next_ones && !next_tens) continue;
    // "twenty five": tens and a digit make one number.
    if (tens && next_ones && *next_ones >= 1 && *next_ones <= 9) continue;
    // Years are spoken in pairs: "nineteen eighty four", "twenty twelve", "twenty twenty".
    if (ones && *ones >= 10 && next_tens) continue;
    if (a == "twenty" && (next_tens || (next_ones && *next_ones >= 10))) continue;
    return true;
  }
  return false;
}

bool opens_with_bare_scale(std::string_view s) {
  const auto words = text::split_white_space(s);
  if (words.empty()) return false;
  namespace c = itn::en::cardinal;
  if (c::scale_value(words[0])) return true;
  // "a thousand years" is a word; "a hundred and ten meters" is one number with "a" for one.
  if ((words[0] != "a" && words[0] != "an") || words.size() < 2 || !c::scale_value(words[1])) return false;
  const std::size_t more = words.size() > 2 && words[2] == "and" ? 3 : 2;
  return more >= words.size() || !is_number_word(words[more]);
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
