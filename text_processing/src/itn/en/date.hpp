// Spoken English dates, years, decades, quarters and eras.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::date {

std::optional<std::string> parse(std::string_view span);
// Whether the class can read a span, from its first two lower-case tokens and its last: a date
// opens with a month or "the" before a day or a year, a quarter's ordinal before "quarter" or a
// year's first word ("two" before "thousand"); or it ends with an era or a decade, and then it is
// that one word or opens with a number.
bool might_open(std::string_view first_word, std::string_view second_word);
bool might_close(std::string_view last_word);
// Whether it can read a span as more than a bare year from its first two tokens: a date that
// names a day, a month or a quarter (an era and a decade end the span).
bool might_name(std::string_view first_word, std::string_view second_word);
std::optional<std::string> find_month(std::string_view lower_word);
std::optional<std::int64_t> parse_year_number(std::string_view lower);

}  // namespace text_processing::itn::en::date
