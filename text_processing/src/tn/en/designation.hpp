// Numbers that name rather than count: models, codes and flights, and two-year seasons. Their
// digits are said in groups, as such names are said: "737" seven thirty seven, "405" four oh five,
// "4090" forty ninety, "800" eight hundred.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::designation {

// Up to five digits, the first not "0", in the groups of a name; nothing for other text.
std::optional<std::string> number_as_name(std::string_view digits);

// A model number of three digits and, after a hyphen, its variant in round hundreds ("737-800");
// the caller knows that a name stands before it.
std::optional<std::string> model(std::string_view token);

// One to three capitals joined to a number of three or four digits, glued or by a hyphen, with an
// optional variant in round hundreds: "A321", "A350-900", "UA902", "F-150", "RTX4090".
std::optional<std::string> code(std::string_view token);

// An airline's code before a flight number: two or three capitals or a capital and a digit ("BA",
// "B6").
bool is_airline_code(std::string_view token);

// A season, school or fiscal year with the second year written short: "2019-20", "2024/25",
// "2022–23", "1999-00".
std::optional<std::string> season(std::string_view token);

}  // namespace text_processing::tn::en::designation
