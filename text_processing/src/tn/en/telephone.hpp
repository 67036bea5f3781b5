// Telephone numbers read group by group, digit by digit, and vanity numbers (1-800-FLOWERS).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::tn::en::telephone {

std::vector<std::string> split_phone_groups(std::string_view text);
std::string spell_digit_group(std::string_view group);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::telephone
