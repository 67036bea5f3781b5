// The written-to-spoken drivers: one span, and whole sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace text_processing {

// Priorities that the sentence driver carries with a candidate of each written-to-spoken class.
namespace tn_priority {
inline constexpr std::uint8_t whitelist = 100, math = 96, money = 95, roman = 94, measure = 90, address = 89,
                              date = 88, time = 85, electronic = 82, fraction = 81, range = 79, telephone = 78,
                              ordinal = 75, decimal = 73, cardinal = 70, serial = 65, word = 60;
}

std::string tn_normalize(std::string_view span);
// The first class of the sentence chain that reads the span, with that class's priority.
std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view span);
std::string tn_normalize_sentence_with_max_span(std::string_view input, std::uint32_t span_limit);
// The same, asking every class about every span: the reference that the screened driver must agree
// with, and the cost it saves.
std::string tn_normalize_sentence_unscreened(std::string_view input, std::uint32_t span_limit);

}  // namespace text_processing
