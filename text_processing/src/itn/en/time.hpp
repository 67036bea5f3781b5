// Spoken English times of day: "seven thirty" -> "07:30", "five p m" -> "05:00 p.m.".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::time {

std::optional<std::string> parse(std::string_view span);
// parse for a span that follows a word introducing a time ("at ten thirty"): there an hour from
// ten to twelve with minutes above nine is a clock time too.
std::optional<std::string> parse_after_time_word(std::string_view span);
// Whether a lower-case token can end a time: a number word, a period, "o'clock" or a zone.
bool could_end_a_time(std::string_view lower_token);
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                        std::string_view zone);

}  // namespace text_processing::itn::en::time
