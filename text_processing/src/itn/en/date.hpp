// Spoken English dates, years, decades, quarters and eras.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::date {

std::optional<std::string> parse(std::string_view span);
std::optional<std::string> find_month(std::string_view lower_word);
std::optional<std::int64_t> parse_year_number(std::string_view lower);

}  // namespace text_processing::itn::en::date
