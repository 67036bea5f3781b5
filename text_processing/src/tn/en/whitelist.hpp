// Abbreviations with a fixed spoken form (Dr. -> "doctor") and dotted initials (U.S. -> "US").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::whitelist {

// Exact written text (case-sensitive) to its spoken form.
const std::map<std::string, std::string, std::less<>>& WHITELIST();
// The spoken form of an exact written text of the table, or null: looked up by hash.
const std::string* spoken_form(std::string_view written);

std::optional<std::string> merge_initials(std::string_view span);

// The word of an abbreviation or sign that numbers what follows it ("p." page, "pp." pages, "Vol."
// volume, "No." and "#" number), which it is only before a number; nothing for other text.
std::optional<std::string_view> numbering_word(std::string_view abbreviation);

// Signs of everyday writing said as a phrase ("24/7" twenty four seven); nothing for other text.
std::optional<std::string_view> phrase_of_sign(std::string_view sign);
std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::whitelist
