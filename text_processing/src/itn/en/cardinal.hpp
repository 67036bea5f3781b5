// Spoken English whole numbers: the number reader of every spoken-to-written class, and the
// cardinal class itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "num.hpp"

namespace text_processing::itn::en::cardinal {

using num::i128;
using Reading = std::optional<i128> (*)(std::string_view);

std::optional<i128> words_to_number(std::string_view text);
std::optional<i128> words_to_number_aviation(std::string_view text);
std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view>& words);
std::optional<char> single_digit_char(std::string_view word);
std::optional<std::string> parse_with_reading(std::string_view span, Reading reading);

// Word tables (lower-case words).
std::optional<i128> ones_value(std::string_view word);   // "zero" .. "nineteen"
std::optional<i128> tens_value(std::string_view word);   // "twenty" .. "ninety"
std::optional<i128> scale_value(std::string_view word);  // "hundred" .. "sextillion", "lakh", "crore"

// Whether a word can end a text that a reading turns into a number: a word of the tables, "o" or
// "oh" (lower case). A span whose last word cannot is declined by the cardinal class.
bool could_end_a_number(std::string_view lower_word);
// Whether a word can begin a text that words_to_number reads: a word of the tables, "a", "o" or
// "oh" (lower case). Every class that reads a number from the start of its span declines a span
// whose first word cannot.
bool could_open_a_number(std::string_view lower_word);
// The same for the cardinal class, which also reads a sign: "minus" and "negative" too.
bool could_open_a_cardinal(std::string_view lower_word);
// Whether a word can stand anywhere in a text that a reading turns into a number: a word of the
// tables, "a", "and", "o" or "oh" (lower case).
bool could_be_in_a_number(std::string_view lower_word);

// words_to_number with the value as a signed 64-bit number; nothing when it does not fit.
std::optional<std::int64_t> words_to_i64(std::string_view text);

}  // namespace text_processing::itn::en::cardinal
