#include "itn_context.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/whitelist.hpp"
#include "text.hpp"

namespace text_processing::itn_context {

namespace {

using itn_words::lookup;

// Longer spoken numbers than this are not looked through for the words around them.
constexpr std::ptrdiff_t kLongestNumber = 8;

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!text::is_ascii_digit(c)) return false;
  return true;
}

// The k-th token from the span: before it for k < 0, after it for k > 0.
bool number_at(const Near& a, std::ptrdiff_t k) {
  return k < 0 ? a.prev_is(fact::number_word, -k) || is_digits(a.prev(-k))
               : a.next_is(fact::number_word, k) || is_digits(a.next(k));
}

bool starts_upper(std::string_view typed) {
  return !typed.empty() && text::is_upper_letter(text::first_code_point(typed));
}

bool starts_alnum(std::string_view t) {
  return !t.empty() &&
         (text::is_ascii_letter(t[0]) || text::is_ascii_digit(t[0]) || static_cast<unsigned char>(t[0]) >= 0x80);
}

bool all_letters(std::string_view t) {
  if (t.empty()) return false;
  for (std::size_t i = 0; i < t.size();)
    if (!text::is_letter(text::next_code_point(t, i))) return false;
  return true;
}

// A word that can only stand before a noun, never end a noun phrase: an adjective or a participle
// by its ending ("a trial period", "a long waiting period", "the extended period").
bool only_a_modifier(std::string_view w) {
  // Nouns of those endings, which end a phrase where a mark may follow ("in the morning period").
  for (std::string_view noun :
       {"morning", "evening", "meeting", "building", "wedding", "ceiling", "beginning", "ending", "something",
        "nothing", "anything", "everything", "feeling", "clothing", "painting", "hospital", "festival", "animal"})
    if (w == noun) return false;
  for (std::string_view end : {"al", "ive", "ous", "ful", "ic", "ing", "ed", "ary", "ory", "less", "able", "ible"})
    if (w.size() > end.size() + 2 && w.ends_with(end)) return true;
  return false;
}

// The words that open a new phrase or clause: after a noun they show that the noun phrase ended.
constexpr std::uint64_t kOpensPhrase = fact::determiner | fact::pronoun | fact::conjunction;

// A compound led by a number word: "forty-two", "ten-year-olds", "five-dollar".
bool led_by_number(std::string_view w) {
  const std::size_t dash = w.find('-');
  return dash != std::string_view::npos && (lookup(w.substr(0, dash)).facts & fact::number_word);
}

// "forty-two", "twenty-seven": number words joined by a hyphen, which the readings take as no number.
bool hyphenated_number(std::string_view w) {
  return led_by_number(w) && (lookup(w.substr(w.find('-') + 1)).facts & fact::number_word);
}

// Whether the token at `k` is a number: a number word or digits.
bool number_token(const itn_words::SentenceWords& w, std::ptrdiff_t k) {
  return w.is(k, fact::number_word) || is_digits(w.lower(k));
}

// The word before the span is a plural noun: after a count it ends the noun phrase ("three items
// colon", "the two dollars period").
bool plural_noun_before(const Near& a) {
  const std::string_view w = a.prev();
  if (w.size() < 3 || !w.ends_with('s') || !text::is_all_ascii_letters(w)) return false;
  for (std::string_view end : {"ss", "us", "is", "as"})
    if (w.ends_with(end)) return false;
  return !a.prev_is(fact::function_word | fact::auxiliary | fact::pronoun | fact::determiner | fact::conjunction |
                    fact::subject);
}

}  // namespace

NounPhrase noun_phrase_before(const Near& a) {
  NounPhrase np;
  bool modifier_only = false;
  for (std::ptrdiff_t k = 1; k <= 3; ++k) {
    const std::string_view t = a.prev(k);
    if (t.empty()) return {};
    if (a.prev_is(fact::determiner, k)) {
      np.head = true;
      np.strong = modifier_only;
      return np;
    }
    // "the five year period": a count before a singular noun makes that noun a modifier, while a
    // plural noun is what it counts, and the phrase ends there.
    if (number_at(a, -k)) {
      if (k > 1 && plural_noun_before(a)) return {};
      np.head = true;
      np.strong = k > 1;
      return np;
    }
    if (!all_letters(t) ||
        a.prev_is(fact::function_word | fact::pronoun | fact::auxiliary | fact::conjunction | fact::needs_object, k))
      return {};
    modifier_only = modifier_only || only_a_modifier(t);
  }
  return {};
}

bool continues_clause(const Near& a) {
  const std::string_view n = a.next();
  if (n.empty()) return false;
  // A private-use character is a word a caller keeps back from the readings and puts back after.
  const char32_t first = text::first_code_point(n);
  if (!text::is_letter(first) && !(first >= 0xE000 && first <= 0xF8FF)) return false;
  return !a.next_is(kOpensPhrase) && n != "i";
}

bool is_sum_at(const itn_words::SentenceWords& w, std::ptrdiff_t op) {
  if (!w.is(op, fact::operator_word) || !number_token(w, op - 1) || !number_token(w, op + 1)) return false;
  std::ptrdiff_t left = op - 1, right = op + 1;
  while (number_token(w, left - 1)) --left;
  while (number_token(w, right + 1)) ++right;
  // "these four plus four more": numbers that count things are no sum.
  if (w.is(left - 1, fact::determiner)) return false;
  const std::string_view after = w.lower(right + 1);
  return after.empty() || !text::is_ascii_letter(after[0]) ||
         w.is(right + 1, fact::operator_word | fact::auxiliary | fact::conjunction);
}

bool is_number_word(std::string_view lower) { return (lookup(lower).facts & fact::number_word) != 0; }

bool is_digit_word(std::string_view lower) { return (lookup(lower).facts & fact::digit) != 0; }

bool whole_number_run(const Near& a) {
  if ((a.prev_is(fact::number_word) && !a.after_reading) || a.next_is(fact::number_word)) return false;
  // "two and a half hours" is said and written as one quantity, and "seven hundred and forty-two"
  // as one number that is not read here.
  if (a.next() == "and" && (a.next(2) == "a" || hyphenated_number(a.next(2)))) return false;
  // Before a compound led by a number ("ten ten-year-olds") the two numbers stay as spoken.
  if (hyphenated_number(a.prev()) || led_by_number(a.next())) return false;
  // A group of a dotted run ("three hundred dot five hundred") is read with the run or not at all.
  return !(a.prev() == "dot" && number_at(a, -2)) && !(a.next() == "dot" && number_at(a, 2));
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
    if (a.prev() == "at") return true;                                               // "at first"
    if (a.next() == "place" && a.prev() == "the" && a.prev(2) == "in") return true;  // "in the first place"
    if (a.next() == "and" && a.next(2) == "foremost") return true;
    return a.next_is(fact::after_first);
  }
  return false;
}

bool after_time_word(const Near& a) { return a.prev_is(fact::time_word); }

bool opens_a_time_phrase(const Near& a) {
  // "I live at four fifty six": where one lives is a place.
  if (a.prev() == "at" && a.prev_is(fact::dwells, 2)) return false;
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
  if (!opens_a_time_phrase(a)) return false;
  // "two three" is no clock time; minutes below ten are spoken with "oh" ("two oh three").
  if (a.size() == 2 && a.at_is(1, fact::ones) && a.w.value(a.s + 1) < 10) return false;
  return true;
}

std::optional<MarkUse> mark_use(std::string_view spoken, std::string_view mark, const Near& a) {
  // "dot" is a mark only inside an address, a number or a domain, which their own readings take.
  if (spoken == "dot") return std::nullopt;
  // "the question mark", "a comma", "to dash", "for pipe stress": the mark is named, not written.
  if (a.prev_is(fact::determiner | fact::needs_object)) return std::nullopt;
  const std::uint64_t word = lookup(spoken).facts;
  const bool closing = lookup(mark).facts & fact::closing_mark;
  if (word & fact::word_mark) {
    if (spoken == "percent") {
      if (!is_digits(a.prev())) return std::nullopt;
      return MarkUse{true, false};
    }
    if (spoken == "plus" || spoken == "equals") {
      if (!is_sum_at(a.w, a.s)) return std::nullopt;
      return MarkUse{};
    }
  }
  // "it was a long period", "the final comma", "the third period we had": after an adjective or an
  // ordinal in a noun phrase, where no other modifier follows ("a long comma boring talk"), the word
  // is the noun they qualify, wherever it stands.
  if ((word & (fact::noun_mark | fact::clause_mark)) && a.prev_is(fact::adjective | fact::ordinal) &&
      !continues_clause(a) && noun_phrase_before(a).head)
    return std::nullopt;
  // "the following colon", "the items colon": the words that announce a list are followed by its
  // colon (no plural noun names a kind of colon), unless the sentence goes on about that colon ("the
  // following colon is wrong").
  const bool announces_a_list = spoken == "colon" &&
                                (a.prev() == "following" || a.prev() == "follows" || plural_noun_before(a)) &&
                                !a.next_is(fact::auxiliary);
  if ((word & fact::noun_mark) && !announces_a_list) {
    // A recogniser writes a dictated mark in lower case: "the Old Silurian Period" names a time.
    if (a.w.cased() && starts_upper(a.w.typed(a.s)) && !a.prev().empty() && !a.prev_is(fact::opens_sentence))
      return std::nullopt;
    // "the five year period will begin", "the exhaust pipe is loose", "a trial period": the word
    // ends a noun phrase. Only a clause going on after it, or a word before it that can only
    // modify a noun, shows that; a phrase like "thanks for the note" ends where a mark may stand.
    const NounPhrase np = noun_phrase_before(a);
    if (np.head && (np.strong || continues_clause(a))) return std::nullopt;
    if (a.next() == "of") return std::nullopt;  // "a period of time", "a dash of salt"
  }
  // A mark that joins two words stands between two words: "input slash output", not "exhaust pipe"
  // at the end or "pipe dreams" at the start.
  const bool joining = mark == "-" || mark == "/" || mark == "|" || mark == "_" || mark == "&" || mark == "~" ||
                       mark == "*" || mark == "#" || mark == "@" || mark == "\\";
  if (joining && (!starts_alnum(a.prev()) || !starts_alnum(a.next()))) return std::nullopt;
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

std::optional<std::string_view> title_before_name(std::string_view title, const Near& a) {
  // "Mister and Missus Chen": two titles before one name.
  const std::ptrdiff_t name_at = a.next() == "and" && a.next_is(fact::title, 2) ? 3 : 1;
  const std::string_view name_typed = a.w.typed(a.e - 1 + name_at);
  if (name_typed.empty() || !text::is_letter(text::first_code_point(name_typed))) return std::nullopt;
  const auto* t = itn::en::whitelist::find_title(a.at(0));
  const auto verb = t ? t->verb : itn::en::whitelist::TitleVerb::none;
  using Verb = itn::en::whitelist::TitleVerb;
  // "the doctor", "my doctor": after a determiner it is the noun.
  if (a.prev_is(fact::determiner)) return std::nullopt;
  // "Doctor I need you": the pronoun is no name.
  if (a.next(name_at) == "i") return std::nullopt;
  // "we'll miss Tom", "and miss Paris": a lower-case "miss" before a name is the verb; the title
  // is written "Miss" already.
  if (verb == Verb::base_form && !starts_upper(title)) return std::nullopt;
  if (verb == Verb::base_form || verb == Verb::third_person) {
    // "she misses", "I miss", "to miss": the verb. A third-person form after "to" is no verb ("wrote
    // to misses Park").
    if (a.prev_is(fact::subject) && !(verb == Verb::third_person && a.prev() == "to")) return std::nullopt;
    // "Anna misses Paris": after a name a lower-case title word is a verb (the first word of a
    // sentence is capitalised for its place: "Ask mister Cole").
    if (starts_upper(a.prev_typed()) && !starts_upper(title) && !a.prev_at_start()) return std::nullopt;
    // A verb of names is a title only where no subject can stand before it: at the start of the
    // text or of a sentence, after a preposition or a conjunction, or after a verb in the past
    // ("visited"). After any other word ("john misses mary", "we'll miss Tom") it is the verb.
    if (!a.prev().empty() && !a.prev_is(fact::opens_sentence | fact::function_word) && !a.prev().ends_with("ed"))
      return std::nullopt;
  } else if (verb == Verb::seldom_of_a_name && !a.w.cased() && a.prev_is(fact::subject)) {
    // "to doctor photos": without capitals nothing shows a name after the verb.
    return std::nullopt;
  }
  // Any other word before a title leaves it a title: "Send this to Doctor Smith".
  if (starts_upper(name_typed)) return name_typed;
  // Text without capitals cannot show a name; any word that cannot stand for one rules it out.
  if (a.w.cased() || a.next_is(fact::no_name | fact::determiner, name_at)) return std::nullopt;
  return name_typed;
}

namespace {

// A run of number words from token k of the span, read as one number ("two thousand") or in pieces
// ("eighty seven", "one two three", "nineteen eighty four"); k moves past it.
std::optional<std::string> number_run_at(const Near& a, std::ptrdiff_t& k, std::ptrdiff_t end) {
  std::string words;
  bool scale = false;
  for (; k < end; ++k) {
    // "one hundred and five": "and" after a scale word, before the rest of the number.
    const bool joins =
        a.at(k) == "and" && k > 0 && a.at_is(k - 1, fact::scale) && k + 1 < end && a.at_is(k + 1, fact::number_word);
    if (!joins && !a.at_is(k, fact::number_word | fact::digit)) break;
    if (!words.empty()) words += ' ';
    words += a.at(k);
    scale = scale || a.at_is(k, fact::scale);
  }
  if (!scale) return itn::en::telephone::parse_digit_sequence_with_double(words);
  const auto v = itn::en::cardinal::words_to_number(words);
  if (!v || *v < 0) return std::nullopt;
  return num::to_string(*v);
}

}  // namespace

std::optional<std::ptrdiff_t> street_after(const Near& near) {
  // Longer names than this ("Martin Luther King Junior Boulevard") are not looked through.
  constexpr std::ptrdiff_t kLongestName = 4;
  const auto& words = near.w;
  const auto name_word = [&](std::ptrdiff_t at, bool first) {
    const std::string_view lower = words.lower(at);
    if (!text::is_all_ascii_letters(lower) || words.is(at, fact::street)) return false;
    // The first word of a name is a word, not a number the span left out; the later ones may be
    // numbers ("West Forty Second Street").
    if (first && (words.is(at, fact::number_word | fact::digit) || (words.cased() && !starts_upper(words.typed(at)))))
      return false;
    return !words.is(at, fact::determiner | fact::function_word | fact::pronoun | fact::auxiliary | fact::conjunction |
                             fact::subject | fact::time_word);
  };
  std::ptrdiff_t at = near.e;
  while (at - near.e < kLongestName && name_word(at, at == near.e)) ++at;
  if (at == near.e || !words.is(at, fact::street)) return std::nullopt;
  // Without capitals nothing shows a name, and "way", "place" or "court" end many phrases ("at ten
  // thirty last night way too late"): only a word that names nothing but a street ends one there.
  if (!words.cased() && !words.is(at, fact::only_a_street)) return std::nullopt;
  return at;
}

std::optional<std::string> house_number(const Near& a) {
  if (a.size() < 1 || !a.at_is(0, fact::number_word | fact::digit) || !whole_number_run(a)) return std::nullopt;
  const auto street = street_after(a);
  if (!street) return std::nullopt;
  std::ptrdiff_t read = 0;
  auto number = number_run_at(a, read, a.size());
  if (!number || read != a.size()) return std::nullopt;
  // Numbers spoken in pieces ("four fifty six", "nine oh five", "one two three") count nothing:
  // before a street they are its house number. A number that could count ("two", "three hundred")
  // is one only after "at", "to" or "from", and where the street ends the phrase ("at two Wall
  // Street firms" counts them).
  bool digits = false;
  for (std::ptrdiff_t k = 0; k < a.size(); ++k) digits = digits || a.at(k) == "oh" || a.at(k) == "o";
  if (!digits && !joins_separate_numbers(a)) {
    if (!a.prev_is(fact::to_a_place)) return std::nullopt;
    const std::string_view after = a.w.lower(*street + 1);
    if (text::is_all_ascii_letters(after) &&
        !a.w.is(*street + 1, fact::function_word | fact::conjunction | fact::auxiliary | fact::pronoun |
                                 fact::determiner | fact::subject | fact::time_word | fact::needs_object))
      return std::nullopt;
  }
  if (*number == "0") return std::nullopt;
  return number;
}

std::optional<std::string> number_with_letter(const Near& a) {
  if (a.size() < 2) return std::nullopt;
  const std::string_view letter = a.w.typed(a.e - 1);
  if (letter.size() != 1 || !text::is_ascii_letter(letter[0])) return std::nullopt;
  // "I" is the pronoun, "o" a digit word, and "a" before a word the article ("room six a week").
  const char c = static_cast<char>(letter[0] | 0x20);
  if (c == 'i' || c == 'o' || (letter == "a" && text::is_ascii_letter(a.next().empty() ? ' ' : a.next()[0])))
    return std::nullopt;
  const Near number{a.w, a.s, a.e - 1};
  if (!number.at_is(0, fact::number_word | fact::digit) || number.prev_is(fact::number_word | fact::digit))
    return std::nullopt;
  std::ptrdiff_t read = 0;
  auto digits = number_run_at(number, read, number.size());
  if (!digits || read != number.size() || *digits == "0") return std::nullopt;
  // Before a street the letter is part of the house number unless it names the street itself
  // ("twelve B Street").
  const auto street = street_after(number);
  if (!number.prev_is(fact::label) && !(street && *street > a.e)) return std::nullopt;
  return *digits + std::string(letter);
}

std::optional<std::string> telephone_in_groups(const Near& a) {
  constexpr std::size_t kShapes[][4] = {{3, 4, 0, 0}, {3, 3, 4, 0}, {1, 3, 3, 4}};
  constexpr std::size_t kMostGroups = 5;  // a country code and a number of four groups
  std::size_t sizes[kMostGroups] = {}, groups = 0, number_at = 0;
  std::string spoken;
  const auto add = [&](std::string_view w) {
    if (!spoken.empty()) spoken += ' ';
    spoken += w;
  };
  // The words said between groups.
  const auto parts_groups = [](std::string_view w) { return w == "," || w == "dash" || w == "hyphen"; };
  const bool plus = a.at(0) == "plus";
  for (std::ptrdiff_t k = plus ? 1 : 0; k < a.size(); ++k) {
    const std::string_view t = a.at(k);
    if (parts_groups(t)) {
      if (sizes[groups] == 0 || ++groups == kMostGroups) return std::nullopt;
      if (plus && groups == 1) number_at = spoken.size();
      continue;
    }
    if ((t == "double" || t == "triple") && k + 1 < a.size() && a.at_is(k + 1, fact::digit)) {
      sizes[groups] += t == "double" ? 2 : 3;
      add(t);
      add(a.at(++k));
    } else if (a.at_is(k, fact::digit)) {
      ++sizes[groups];
      add(t);
    } else {
      return std::nullopt;
    }
  }
  const std::string_view first = a.at(plus ? 1 : 0);
  if (groups == 0 || sizes[groups] == 0 || first == "o" || first == "oh") return std::nullopt;
  // The whole run of groups: no digit word, and no further group, on either side.
  if (a.prev_is(fact::number_word | fact::digit) || a.next_is(fact::number_word | fact::digit) ||
      (parts_groups(a.prev()) && a.prev_is(fact::digit, 2)) || (parts_groups(a.next()) && a.next_is(fact::digit, 2)))
    return std::nullopt;
  // After "plus" the first group is the country code, at most three digits.
  const std::size_t* number = plus ? sizes + 1 : sizes;
  if (plus && sizes[0] > 3) return std::nullopt;
  for (const auto& shape : kShapes) {
    if (!std::equal(std::begin(shape), std::end(shape), number)) continue;
    if (!plus) return itn::en::telephone::parse_phone_number(spoken);
    const auto code =
        itn::en::telephone::parse_digit_sequence_with_double(std::string_view(spoken).substr(0, number_at));
    const auto rest = itn::en::telephone::parse_phone_number(text::trim(std::string_view(spoken).substr(number_at)));
    if (!code || !rest) return std::nullopt;
    return "+" + *code + " " + *rest;
  }
  return std::nullopt;
}

namespace {

enum class AddressPart { name, domain };

// The words that join the pieces of an address: of the name before "at" ("sarah dot jones",
// "tom underscore lee") and of a domain ("example dot com slash docs").
bool joins_address(std::string_view w, AddressPart part) {
  if (w == "dot" || w == "dash" || w == "hyphen") return true;
  return part == AddressPart::name ? w == "underscore" : w == "slash" || w == "colon";
}

constexpr std::uint64_t kProse =
    fact::determiner | fact::function_word | fact::pronoun | fact::auxiliary | fact::conjunction | fact::subject;

// Walks the words of an address, tokens [from, to) of the span: pieces joined by separator words,
// each of spelled letters, numbers and at most one word, which no letter follows ("j smith", "anna
// two thousand", "r two d two", "e xample"). Two words side by side, or a word before letters, are
// prose around an address ("visit example", "email sarah", "mail j a n e"), and so is a prose word
// ("the", "my", "is"); only a domain whose start "at" shows may hold several words a piece ("acme
// corp dot com"). `number` is called at the first token of each run of number words and moves
// past it; it returns false when the run cannot be read. Whether the words hold.
template <typename OnWord, typename OnNumber>
bool walk_address(const Near& a, std::ptrdiff_t from, std::ptrdiff_t to, AddressPart part, bool one_word_a_piece,
                  OnWord&& on_word, OnNumber&& number) {
  bool piece = false, word = false, word_last = false;
  for (std::ptrdiff_t k = from; k < to;) {
    const std::string_view t = a.at(k);
    if (joins_address(t, part)) {
      if (!piece) return false;
      piece = word = word_last = false;
      on_word(k, true);
      ++k;
      continue;
    }
    piece = true;
    if (part == AddressPart::name && a.at_is(k, fact::number_word | fact::digit)) {
      if (!number(k, to)) return false;
      word_last = false;
      continue;
    }
    const bool letter = t.size() == 1 && text::is_ascii_letter(t[0]);
    // A spelled "a" or "i" opens no address: it is the article or the pronoun.
    if (!text::is_all_ascii_letters(t) || (a.at_is(k, kProse) && !(letter && k > from))) return false;
    if (letter ? word_last : word && one_word_a_piece) return false;
    word = word || !letter;
    word_last = !letter;
    on_word(k, false);
    ++k;
  }
  return piece;
}

}  // namespace

bool domain_words_hold(const Near& a) {
  return walk_address(
      a, 0, a.size(), AddressPart::domain, true, [](std::ptrdiff_t, bool) {},
      [](std::ptrdiff_t&, std::ptrdiff_t) { return true; });
}

std::optional<std::string> email_address(const Near& a) {
  const auto& w = a.w;
  std::ptrdiff_t at = -1;
  for (std::ptrdiff_t k = 0; k < a.size(); ++k) {
    if (a.at(k) != "at") continue;
    if (at >= 0) return std::nullopt;
    at = k;
  }
  if (at <= 0 || at + 2 >= a.size()) return std::nullopt;
  // The name begins after the words that introduce it ("email me at", "write to", "my address is",
  // "from"), or after "and" or "or" that follow another address; "my brother works at amazon dot
  // com" and "toys and games at example dot com" name no address. At the start of a sentence only
  // a name that shows itself as one (a separator, a spelled letter, a number) is read: "Details at
  // example dot com" is prose.
  const bool opens = a.prev().empty() || a.prev_is(fact::opens_sentence);
  const bool after_address = (a.prev() == "and" || a.prev() == "or") && a.prev(3) == "dot";
  if (!opens && !after_address && !a.prev_is(fact::to_a_place | fact::address_intro) && a.prev() != "is" &&
      a.prev() != "was")
    return std::nullopt;
  // The name in its own case, its numbers read ("anna2000"), its separators as spoken.
  std::string spoken;
  const auto add = [&](std::string_view piece) {
    if (!spoken.empty()) spoken += ' ';
    spoken += piece;
  };
  bool marked = false;  // the name holds a separator, a spelled letter or a number
  const bool name = walk_address(
      a, 0, at, AddressPart::name, true,
      [&](std::ptrdiff_t k, bool separator) {
        marked = marked || separator || a.at(k).size() == 1;
        add(separator ? a.at(k) : w.typed(a.s + k));
      },
      [&](std::ptrdiff_t& k, std::ptrdiff_t end) {
        auto digits = number_run_at(a, k, end);
        if (digits) add(*digits);
        marked = true;
        return digits.has_value();
      });
  if (!name || (opens && !marked)) return std::nullopt;
  // The domain ends with a name of its own after "dot" ("outlook dot com"), and nothing of the
  // address goes on after the span.
  const std::ptrdiff_t last = a.size() - 1;
  if (a.at(last - 1) != "dot" || a.next() == "at" || joins_address(a.next(), AddressPart::domain)) return std::nullopt;
  std::string domain_words;
  const bool domain = walk_address(
      a, at + 1, a.size(), AddressPart::domain, false,
      [&](std::ptrdiff_t k, bool) {
        if (!domain_words.empty()) domain_words += ' ';
        domain_words += w.typed(a.s + k);
      },
      [](std::ptrdiff_t&, std::ptrdiff_t) { return true; });
  if (!domain) return std::nullopt;
  auto written = itn::en::electronic::whole_domain(domain_words);
  if (!written || written->find_first_of("/:") != std::string::npos) return std::nullopt;
  return itn::en::electronic::local_part_with_case(spoken) + "@" + *written;
}

std::optional<NumberPair> number_pair(const Near& near) {
  const auto& words = near.w;
  std::ptrdiff_t before, after;
  if (near.prev() == "to") {
    // The span is the second number: the first is the run of number words before "to".
    std::ptrdiff_t at = near.s - 1, count = 0;
    while (at > 0 && count < kLongestNumber && number_token(words, at - 1)) --at, ++count;
    if (count == 0) return std::nullopt;
    before = at - 1;
    after = near.e;
  } else if (near.next() == "to") {
    std::ptrdiff_t at = near.e + 1, count = 0;
    while (at < static_cast<std::ptrdiff_t>(words.size()) && count < kLongestNumber && number_token(words, at))
      ++at, ++count;
    if (count == 0) return std::nullopt;
    before = near.s - 1;
    after = at;
  } else {
    return std::nullopt;
  }
  const std::string_view word_before = words.lower(before), word_after = words.lower(after);
  if (word_before == "from" || word_before == "between") return NumberPair::range;
  // "a million to one": the other number stays a word, and so does this one.
  if ((word_before == "a" || word_before == "an") && near.prev() == "to") return NumberPair::spoken;
  // Nothing before it says what the pair is: "Ten to five, and still no sign of him."
  if (word_before.empty() || words.is(before, fact::opens_sentence)) return NumberPair::spoken;
  // "two to three days"; "won three to one at halftime" is a score.
  if (!word_after.empty() && text::is_ascii_letter(word_after[0]) && !words.is(after, fact::function_word))
    return NumberPair::range;
  return NumberPair::score;
}

bool small_number_stays_a_word(const Near& a) {
  // A label: "page one", "chapter two", "version three", "number five".
  if (a.prev_is(fact::label)) return false;
  // A score or a ratio: "won three to one", "odds of five to one".
  if (const auto pair = number_pair(a)) return *pair != NumberPair::score;
  // A sum: "two plus two", "three times four".
  return !is_sum_at(a.w, a.s - 1) && !is_sum_at(a.w, a.e);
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

namespace {

// The largest scale among the number words from `from` on in the direction `step` (+1, -1), and
// whether a "point" turns them into a number of their own.
struct ScaledRun {
  std::optional<itn::en::cardinal::i128> largest;
  bool decimal = false;
};

ScaledRun scaled_run(const itn_words::SentenceWords& w, std::ptrdiff_t from, std::ptrdiff_t step) {
  ScaledRun run;
  for (std::ptrdiff_t k = from, n = 0; n < kLongestNumber; k += step, ++n) {
    if (w.lower(k) == "point") {
      run.decimal = true;
      continue;
    }
    if (!w.is(k, fact::number_word)) break;
    if (auto value = itn::en::cardinal::scale_value(w.lower(k)); value && (!run.largest || *value > *run.largest))
      run.largest = value;
  }
  return run;
}

// Whether the number words after the "and" at `and_at` go on with the number before it: a smaller
// number ("nineteen hundred and five"), or one that a larger scale multiplies with it ("a hundred
// and fifty thousand"); not a number of its own ("nine hundred and nine hundred", "one thousand
// five hundred and one thousand", "two million and two point five million").
bool goes_on_after_and(const itn_words::SentenceWords& w, std::ptrdiff_t and_at) {
  const ScaledRun after = scaled_run(w, and_at + 1, 1);
  if (after.decimal) return false;
  if (!after.largest) return true;
  const ScaledRun before = scaled_run(w, and_at - 1, -1);
  return !before.largest || *after.largest > *before.largest;
}

}  // namespace

bool ends_inside_a_number(const Near& span) {
  const std::ptrdiff_t last = span.size() - 1;
  if (last < 0 || !span.at_is(last, fact::number_word | fact::digit)) return false;
  if (span.next_is(fact::scale)) return true;
  if (span.next() == "point") return span.next_is(fact::number_word | fact::digit, 2);
  // "ninety | one": tens and a digit are one number, unless the tens word is the second of a pair
  // ("seven thirty", "twenty twenty") that a time or a year reads.
  if (span.at_is(last, fact::tens)) {
    const std::int32_t digit = span.w.value(span.e);
    return span.next_is(fact::ones) && digit >= 1 && digit <= 9 &&
           !(last > 0 && span.at_is(last - 1, fact::ones | fact::tens));
  }
  if (!span.at_is(last, fact::scale)) return false;
  // "two hundred nine thousand | a hundred forty": "a" for one, before the next scale.
  if (span.next_is(fact::ones | fact::tens) || (span.next() == "a" && span.next_is(fact::scale, 2))) return true;
  return span.next() == "and" && span.next_is(fact::ones | fact::tens, 2) && goes_on_after_and(span.w, span.e);
}

bool starts_inside_a_number(const Near& span) {
  if (span.size() < 1) return false;
  if (span.at(0) == "a" && span.at_is(1, fact::scale)) return span.prev_is(fact::scale);
  if (!span.at_is(0, fact::number_word | fact::digit)) return false;
  if (span.prev_is(fact::scale)) return true;
  if (span.prev() == "and") return span.prev_is(fact::scale, 2) && goes_on_after_and(span.w, span.s - 1);
  return span.prev() == "point" && span.prev_is(fact::number_word | fact::digit, 2);
}

bool opens_with_bare_scale(const Near& span) {
  if (span.size() < 1) return false;
  if (span.at_is(0, fact::scale)) return true;
  // "a thousand years" is a word; "a hundred and ten meters" is one number with "a" for one.
  if ((span.at(0) != "a" && span.at(0) != "an") || span.size() < 2 || !span.at_is(1, fact::scale)) return false;
  const std::ptrdiff_t more = span.size() > 2 && span.at(2) == "and" ? 3 : 2;
  return more >= span.size() || !span.at_is(more, fact::number_word);
}

bool minutes_of_a_time_phrase(const Near& a) {
  // "ten after three", "twenty till six": minutes and an hour, never numbers of their own.
  const auto unread = [](std::string_view w) { return w == "after" || w == "till" || w == "til" || w == "before"; };
  if (unread(a.next()) && a.next_is(fact::number_word, 2) && !a.next_is(fact::scale, 2)) return true;
  return unread(a.prev()) && a.prev_is(fact::number_word, 2) && !a.prev_is(fact::scale, 2);
}

bool unit_measures_here(const Near& a) {
  if (!a.at_is(a.size() - 1, fact::body_unit)) return true;
  // "six feet tall", "four feet of snow", "six feet by three", "about six feet", "five feet four".
  if (a.next_is(fact::dimension) || a.next_is(fact::number_word) || a.prev_is(fact::extent)) return true;
  for (std::ptrdiff_t k = 0; k < a.size(); ++k)
    if (a.at(k) == "point") return true;
  return false;
}

bool date_reads_here(const Near& a) {
  // "may" and "march" are verbs too: lower case in a text that capitalises, or after a subject
  // ("we may one day", "they march four miles"), they are no month.
  const std::string_view first = a.at(0);
  if (first != "may" && first != "march") return true;
  if (a.w.cased()) return starts_upper(a.w.typed(a.s));
  return !a.prev_is(fact::subject | fact::pronoun | fact::auxiliary);
}

bool year_reads_here(const Near& a) {
  // A year is a whole run of number words: "twenty twenty five percent" holds no year.
  if (a.prev_is(fact::number_word) || a.next_is(fact::number_word)) return false;
  if (a.next_is(fact::currency | fact::percent | fact::unit | fact::quantity_word) || a.next() == "times") return false;
  // "two thousand people" counts them; "in two thousand we moved" names the year. A year is no
  // "two thousand five hundred".
  bool thousand = false;
  for (std::ptrdiff_t k = 0; k < a.size(); ++k) {
    if (thousand && a.at(k) == "hundred") return false;
    thousand = thousand || a.at(k) == "thousand";
  }
  if (thousand && text::is_all_ascii_letters(a.next()) &&
      !a.next_is(kOpensPhrase | fact::function_word | fact::auxiliary | fact::needs_object))
    return false;
  return true;
}

bool cents_of_spoken_dollars(const Near& a) {
  const std::ptrdiff_t k = a.prev() == "and" ? 2 : 1;
  if ((a.prev(k) != "dollar" && a.prev(k) != "dollars") || !a.at_is(0, fact::number_word)) return false;
  std::ptrdiff_t at = a.s;
  while (at - a.s < kLongestNumber && (a.w.is(at, fact::number_word) || a.w.lower(at) == "and")) ++at;
  return a.w.lower(at) == "cent" || a.w.lower(at) == "cents";
}

std::optional<std::string> price_after_money_word(const Near& near) {
  // "it costs nine ninety nine", "sold it for twelve fifty", "the price is four ninety five".
  std::ptrdiff_t back = 1;
  while (back <= 3 && near.prev_is(fact::before_price, back)) ++back;
  if (!near.prev_is(fact::money_verb, back)) return std::nullopt;
  const auto& sentence = near.w;
  const std::ptrdiff_t length = near.size();
  if (length < 2 || length > 4 ||
      near.next_is(fact::number_word | fact::currency | fact::scale | fact::percent | fact::unit))
    return std::nullopt;
  for (std::ptrdiff_t i = 0; i < length; ++i)
    if (!near.at_is(i, fact::ones | fact::tens)) return std::nullopt;
  // The cents: a tens word with a digit, or one word from ten to ninety.
  const std::ptrdiff_t last = near.e - 1;
  std::ptrdiff_t cents_at = last;
  std::int32_t cents = sentence.value(last);
  if (sentence.is(last, fact::ones) && cents >= 1 && cents <= 9 && sentence.is(last - 1, fact::tens) &&
      last - 1 > near.s) {
    cents_at = last - 1;
    cents += sentence.value(last - 1);
  } else if (cents < 10) {
    return std::nullopt;
  }
  // The dollars: one number below a hundred, in one or two words.
  std::int32_t dollars = 0;
  const std::ptrdiff_t words = cents_at - near.s;
  if (words == 1) {
    dollars = sentence.value(near.s);
  } else if (words == 2 && sentence.is(near.s, fact::tens) && sentence.is(near.s + 1, fact::ones) &&
             sentence.value(near.s + 1) >= 1 && sentence.value(near.s + 1) <= 9) {
    dollars = sentence.value(near.s) + sentence.value(near.s + 1);
  } else {
    return std::nullopt;
  }
  if (dollars < 1) return std::nullopt;
  return "$" + std::to_string(dollars) + "." + std::to_string(cents);
}

bool is_duration(std::string_view written) {
  const auto space = written.rfind(' ');
  const std::string_view unit = space == std::string_view::npos ? written : written.substr(space + 1);
  for (std::string_view u : {"h", "min", "s", "ms", "d", "wk", "yr", "\u00b5s", "us", "ns"})
    if (unit == u) return true;
  return false;
}

std::optional<std::string> dotted_groups(std::string_view spoken) {
  namespace cardinal = itn::en::cardinal;
  const auto words = text::split_white_space(spoken);
  std::vector<std::vector<std::string_view>> groups(1);
  for (auto word : words) {
    if (word == "dot") groups.emplace_back();
    else groups.back().push_back(word);
  }
  if (groups.size() < 2) return std::nullopt;
  std::string out;
  for (const auto& group : groups) {
    if (group.empty()) return std::nullopt;
    std::string digits;
    bool spelled = group.size() > 1;
    for (auto word : group) {
      if (auto digit = cardinal::single_digit_char(word)) digits += *digit;
      else spelled = false;
    }
    std::optional<cardinal::i128> value;
    if (spelled && group.size() <= 3) {
      value = 0;
      for (char digit : digits) *value = *value * 10 + (digit - '0');
    } else if (!spelled) {
      // A group is one number ("one hundred ninety two") or, spoken in pieces, the pieces side by
      // side ("one ninety two" is 192, "two fifty five" 255).
      bool scale = false;
      for (auto word : group) scale = scale || cardinal::scale_value(word).has_value();
      value =
          scale ? cardinal::grammatical_words_to_number(group) : cardinal::words_to_number_aviation(text::join(group));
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
