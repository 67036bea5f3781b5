// Spoken English times of day: "seven thirty" -> "07:30", "five p m" -> "05:00 p.m.".
#pragma once

#include <cstddef>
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
// Whether a lower-case token can open a time: an hour or minutes, or "quarter" or "half" before
// "past" or "to", alone or with the start of the zone that ends the span ("sevenest", "sixe s t").
bool could_open_a_time(std::string_view lower_token);
// Whether it opens a time as its hour ("seven thirty") or as "quarter" or "half". A time led by
// any other number holds a joining token ("ten to six", "twenty past", "thirteen o'clock") or is
// one word with a period or a zone after it, whose last token marks it ("thirteen p m").
bool could_open_with_an_hour(std::string_view lower_token);
bool joins_a_time(std::string_view lower_token);
bool could_end_a_marked_time(std::string_view lower_token);
// The most words of a time of one word with a period and a zone ("five in the morning e s t").
inline constexpr std::size_t kMarkedTimeWords = 7;
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                        std::string_view zone);

}  // namespace text_processing::itn::en::time
