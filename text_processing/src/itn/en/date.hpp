// Spoken English dates, years, decades, quarters and eras.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::date {

std::optional<std::string> parse(std::string_view span);
// Whether the class can read a span, from its first and last lower-case tokens: a date opens with
// a month, "the", a quarter's ordinal or a year's first word, or ends with an era or a decade.
bool might_open(std::string_view first_word);
bool might_close(std::string_view last_word);
std::optional<std::string> find_month(std::string_view lower_word);
std::optional<std::int64_t> parse_year_number(std::string_view lower);

}  // namespace text_processing::itn::en::date
