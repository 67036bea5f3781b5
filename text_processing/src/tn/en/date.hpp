// Written dates read aloud: decades, word dates, numeric dates, quarters, era years and bare
// years; and the year reader other classes use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::date {

// Year words: 1999 -> "nineteen ninety nine", 2005 -> "two thousand five", 1905 -> "nineteen oh five".
std::string verbalize_year(std::uint32_t y);

std::optional<std::string> parse_month(std::string_view text);
std::optional<std::uint32_t> parse_day(std::string_view text);
std::string_view ordinal_word(std::uint32_t n);
std::optional<std::string_view> month_num_name(std::uint32_t n);
std::optional<std::string> parse_year_field(std::string_view text);
std::optional<std::string> pluralize_decade_word(std::string_view word);
std::optional<std::string> parse_word_date(std::string_view text);
std::string with_year(std::string date, const std::optional<std::string>& year, bool comma);

std::optional<std::string> parse(std::string_view span);

// A month and a day written with a slash and no year, month first ("1/15" january fifteenth);
// nothing unless both are a month and a day of it.
std::optional<std::string> month_and_day(std::string_view span);

}  // namespace text_processing::tn::en::date
