// Written times of day read aloud (10:30 -> "ten thirty", 7pm -> "seven PM", 10:30 pm EST).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::time {

std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock);
std::optional<std::uint32_t> parse_u32(std::string_view text);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::time
