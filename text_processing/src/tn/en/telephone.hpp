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

// Whether digit groups apart only by spaces are a telephone number rather than numbers side by
// side ("In 2020 4500 jobs"): two groups with a local number's lengths ("555 1234") or a trunk zero
// ("07700 900123"), or three and more ("212 555 0147"). Numbers written with brackets, dashes,
// points or a "+" have a telephone's shape by those.
bool has_telephone_shape(std::string_view span);

// A word that says a telephone number comes: a verb of calling ("call", "dialed", "ring") or a
// name of the line ("tel", "mobile", "number"), in any case.
bool announces_number(std::string_view word);
// A verb of calling alone: what a call to an emergency or service number follows.
bool is_call_verb(std::string_view word);
// A word that names the service of an emergency number after it ("operator", "line").
bool names_emergency_service(std::string_view word);
// A word that names an emergency service before its number: "Emergency", "police".
bool labels_emergency_number(std::string_view word);
// How an emergency or service number is said ("911" nine one one, "000" triple zero); nothing for
// other digits.
std::optional<std::string> emergency_number(std::string_view digits);

}  // namespace text_processing::tn::en::telephone
