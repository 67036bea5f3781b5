// Abbreviations with a fixed spoken form (Dr. -> "doctor") and dotted initials (U.S. -> "US").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::whitelist {

// Exact written text (case-sensitive) to its spoken form.
const std::map<std::string, std::string, std::less<>>& WHITELIST();

std::optional<std::string> merge_initials(std::string_view span);
std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::whitelist
