#include "itn_context.hpp"

#include <array>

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
  }
  if (!f.empty()) {
    a.next_typed = f.front().text;
    a.next = text::to_lower(a.next_typed);
    if (f.size() >= 2) a.next2 = text::to_lower(f[1].text);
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

bool follows_time_word(const sentence::Span& span) {
  if (span.before.empty()) return false;
  std::string_view prev = span.before.back().text;
  for (auto w : kTimeWords)
    if (text::eq_ignore_ascii_case(prev, w)) return true;
  return false;
}

bool plain_time_reads_here(std::string_view s, const Around& a) {
  if (text::contains(s, "o'clock") || text::contains(s, "oclock") || text::contains(s, "past ")) return true;
  if (text::starts_with_ignore_ascii_case(s, "quarter to ")) return true;
  if (std::size_t at = s.find(" to "); at != std::string_view::npos) {
    // "ten to five" is a time; "from nine to five" and "six to eight" are ranges.
    if (a.prev == "from" || a.prev == "between") return false;
    std::string_view minutes = s.substr(0, at);
    if (text::contains(minutes, " min")) return true;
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
  if (starts_upper(a.next_typed)) return true;
  // Text without capitals cannot show a name; any word that cannot stand for one rules it out.
  return !a.cased && !one_of(a.next, kNoName) && !one_of(a.next, kDeterminers);
}

}  // namespace text_processing::itn_context
