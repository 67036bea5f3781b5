// What the words around a span say about its spoken-to-written reading inside a sentence: which
// number words belong together, when "one" or "second" is a word, when a clock time is meant, when
// a spoken mark is a mark, and when a title is a title.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sentence.hpp"

namespace text_processing::itn_context {

// The tokens next to a span, lower-cased; "" past either end of the text.
struct Around {
  std::string prev2, prev, next, next2;
  std::string_view prev_typed;  // the tokens before and after, as typed
  std::string_view next_typed;
  bool prev_at_start = true;    // the token before opens the text or a sentence (or there is none)
  bool cased = false;           // the text holds an upper-case letter somewhere
};
Around around(const sentence::Span& span);

// "one" ... "nineteen", "twenty" ... "ninety", "hundred" and the scale words, and "oh".
bool is_number_word(std::string_view lower);
// "zero", "oh", "o", "one" ... "nine".
bool is_digit_word(std::string_view lower);

// A number is read from a whole run of number words or not at all: "four fifty" is neither 4 nor 50.
bool whole_number_run(const Around& a);

// "one" as a pronoun or in a set phrase: "one of them", "no one", "this one", "one day".
bool one_stays_a_word(const Around& a);

// An ordinal word in a set phrase or as a unit of time: "a second opinion", "at first".
bool ordinal_stays_a_word(std::string_view ordinal, const Around& a);

// A clock reading without a.m., p.m., o'clock or a "past"/"to" phrase is a time only after a word
// that introduces one ("at four fifty", "until seven thirty").
bool plain_time_reads_here(std::string_view span_lower, const Around& a);
bool after_time_word(const Around& a);
bool follows_time_word(const sentence::Span& span);  // the same, from the span alone

// A spoken mark in a sentence: whether it is written as the mark, and whether the mark joins the
// word before or after it.
struct MarkUse {
  bool join_before = false;
  bool join_after = false;
};
std::optional<MarkUse> mark_use(std::string_view spoken, std::string_view mark, const Around& a);

// A title ("doctor", "misses", "mister", "saint") is abbreviated only before a name.
bool is_title_word(std::string_view lower);
bool title_reads_here(std::string_view title, const Around& a);

}  // namespace text_processing::itn_context
