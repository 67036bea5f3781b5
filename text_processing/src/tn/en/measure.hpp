// Written measures: a number and a unit (5 km, 3.5 kg, 10%, 100 km/h, 5 mg/kg, 10x20 m2).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::measure {

struct UnitInfo {
  std::string singular;
  std::string plural;
};

// Unit keys (exact, case-sensitive) and their spoken names.
const std::map<std::string, UnitInfo, std::less<>>& UNITS();
// The unit written exactly as `key`, or null: a key of UNITS() looked up by hash.
const UnitInfo* unit_of(std::string_view key);

std::optional<std::string> parse(std::string_view span);
// The most words, apart at white space, of a text that parse() reads: a class screen may pass
// longer spans by. A shape added to parse() that holds more words must raise it.
std::size_t most_words();

// A height in feet and inches: 6'2", 5' 11", 5′11″ (up to 99 of each; the inch mark may be left
// out or written as two apostrophes, and curly quotes may stand for the marks).
std::optional<std::string> feet_and_inches(std::string_view span);

}  // namespace text_processing::tn::en::measure
