// Spoken English times of day: "seven thirty" -> "07:30", "five p m" -> "05:00 p.m.".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::time {

std::optional<std::string> parse(std::string_view span);
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                        std::string_view zone);

}  // namespace text_processing::itn::en::time
