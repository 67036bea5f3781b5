// The spoken-to-written drivers: one span, and whole sentences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text_processing {

// Priorities that the sentence driver carries with a candidate of each spoken-to-written class.
namespace itn_priority {
inline constexpr std::uint8_t custom_rules = 110, whitelist = 100, punctuation = 98, money = 95,
                              measure = 90, aviation_cardinal = 89, date = 88, time = 85,
                              electronic = 82, decimal = 80, fraction = 78, ordinal = 75,
                              cardinal = 70;
}

std::string normalize_inner(std::string_view span);
std::string normalize_sentence_inner(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                     bool keep_second);
// The same, asking every class about every span: the reference that the screened driver above must
// agree with, and the cost it saves.
std::string normalize_sentence_unscreened(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                          bool keep_second);

}  // namespace text_processing
