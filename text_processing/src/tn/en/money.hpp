// Written amounts with a currency sign ($5.50, £2.75 billion, $15/hr).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::money {

// Words of a whole amount: "and" before a last group under one hundred (1005 -> "one thousand
// and five").
std::string amount_words(std::int64_t n);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::money
