#include "itn/en/measure.hpp"

#include <array>
#include <unordered_set>

#include "itn/en/cardinal.hpp"
#include "itn/en/decimal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::measure {

namespace {

struct Unit {
  std::string_view spoken;  // with its leading space
  std::string_view symbol;
};

constexpr std::array<Unit, 90> kUnits{{
    {" kilo watt hours", "kWh"}, {" giga watt hours", "gWh"}, {" mega watt hours", "MWh"},
    {" watt hours", "Wh"}, {" kilograms force", "kgf"}, {" astronomical units", "au"},
    {" miles per hour", "mph"}, {" kilometers per hour", "km/h"}, {" square kilometers", "km²"},
    {" square kilometer", "km²"}, {" square meters", "m²"}, {" square meter", "m²"},
    {" square feet", "sq ft"}, {" square foot", "sq ft"}, {" square miles", "sq mi"},
    {" square mile", "sq mi"}, {" cubic meters", "m³"}, {" cubic meter", "m³"},
    {" cubic deci meters", "dm³"}, {" cubic decimeters", "dm³"}, {" peta bytes", "pb"},
    {" petabytes", "pb"}, {" giga bytes", "gb"}, {" gigabytes", "gb"}, {" mega bytes", "mb"},
    {" megabytes", "mb"}, {" kilo bytes", "kb"}, {" kilobytes", "kb"}, {" kilobits", "kb"},
    {" bytes", "b"}, {" megawatts", "mW"}, {" megawatt", "mW"}, {" kilowatts", "kW"},
    {" kilowatt", "kW"}, {" gigawatts", "gW"}, {" watts", "W"}, {" watt", "W"},
    {" horsepower", "hp"}, {" gigabits per second", "gbps"}, {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"}, {" megabit per second", "mbps"},
    {" degrees celsius", "°C"}, {" degree celsius", "°C"}, {" degrees fahrenheit", "°F"},
    {" degree fahrenheit", "°F"}, {" kelvin", "K"}, {" megahertz", "mhz"}, {" kilohertz", "khz"},
    {" hertz", "hz"}, {" milli volt", "mv"}, {" millivolts", "mv"}, {" volts", "v"},
    {" volt", "v"}, {" mega siemens", "ms"}, {" micrometers", "μm"}, {" micrometer", "μm"},
    {" nanometers", "nm"}, {" nanometer", "nm"}, {" millimeters", "mm"}, {" millimeter", "mm"},
    {" centimeters", "cm"}, {" centimeter", "cm"}, {" kilometers", "km"}, {" kilometer", "km"},
    {" meters", "m"}, {" meter", "m"}, {" feet", "ft"}, {" foot", "ft"}, {" miles", "mi"},
    {" mile", "mi"}, {" ounces", "oz"}, {" ounce", "oz"}, {" kilograms", "kg"},
    {" kilogram", "kg"}, {" grams", "g"}, {" gram", "g"}, {" kilo liters", "kl"},
    {" milliliters", "ml"}, {" milliliter", "ml"}, {" liters", "l"}, {" liter", "l"},
    {" c c", "cc"}, {" hectares", "ha"}, {" hectare", "ha"}, {" hours", "h"}, {" hour", "h"},
    {" lumens", "lm"}, {" lumen", "lm"}, {" percent", "%"},
}};

struct Fallback {
  std::string_view text;
  std::string_view symbol;
};

constexpr std::array<Fallback, 38> kFallbacks{{
    {"foot", "ft"}, {"feet", "ft"}, {"mile", "mi"}, {"miles", "mi"}, {"hour", "h"},
    {"hours", "h"}, {"gram", "g"}, {"grams", "g"}, {"meter", "m"}, {"meters", "m"},
    {"liter", "l"}, {"liters", "l"}, {"litre", "l"}, {"litres", "l"}, {"second", "s"},
    {"seconds", "s"}, {"minute", "min"}, {"minutes", "min"}, {"hectare", "ha"},
    {"hectares", "ha"}, {"kilogram", "kg"}, {"kilograms", "kg"}, {"kilometer", "km"},
    {"kilometers", "km"}, {"decimeter", "dm"}, {"decimeters", "dm"}, {"deci meter", "dm"},
    {"deci meters", "dm"}, {"nanometer", "nm"}, {"nanometers", "nm"}, {"centimeter", "cm"},
    {"centimeters", "cm"}, {"millimeter", "mm"}, {"millimeters", "mm"}, {"micrometer", "μm"},
    {"micrometers", "μm"}, {"milliliter", "ml"}, {"milliliters", "ml"},
}};

// A short initializer list would leave empty rows at the end of a table.
template <typename Table>
constexpr bool all_rows_filled(const Table& table) {
  for (const auto& row : table)
    if (row.symbol.empty()) return false;
  return true;
}
static_assert(all_rows_filled(kUnits));
static_assert(all_rows_filled(kFallbacks));

std::string square_form(std::string_view symbol) {
  if (symbol == "ft") return "sq ft";
  if (symbol == "mi") return "sq mi";
  return std::string(symbol) + "²";
}

// A number with or without a spoken "point", in plain decimal.
std::optional<std::string> read_number(std::string_view words) {
  words = text::trim(words);
  if (text::contains(words, " point ") || (words.size() > 5 && words.starts_with("point ")))
    return decimal::parse(words);
  auto v = cardinal::words_to_i64(words);
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> get_unit_mappings() {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(kUnits.size());
  for (const auto& u : kUnits) out.emplace_back(std::string(u.spoken), std::string(u.symbol));
  return out;
}

std::optional<std::string> get_unit_symbol(std::string_view unit) {
  std::string_view t = text::trim(unit);
  if (t.empty()) return std::nullopt;
  for (const auto& u : kUnits) {
    std::string_view spoken = u.spoken.substr(1);
    if (t == spoken) return std::string(u.symbol);
    while (spoken.ends_with('s')) spoken.remove_suffix(1);
    if (t == spoken) return std::string(u.symbol);
  }
  for (const auto& f : kFallbacks)
    if (t == f.text) return std::string(f.symbol);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view lower) {
  std::string_view rest = lower;
  bool negative = false;
  if (rest.starts_with("minus ")) {
    rest.remove_prefix(6);
    negative = true;
  }
  std::string unit;
  std::string_view number_words;
  if (rest.size() > 14 && rest.ends_with(" miles per hour")) {
    unit = "mph";
    number_words = rest.substr(0, rest.size() - 15);
  } else if (std::size_t at = rest.rfind(" square "); at != std::string_view::npos) {
    auto symbol = get_unit_symbol(rest.substr(at + 8));
    if (!symbol) return std::nullopt;
    unit = square_form(*symbol);
    number_words = rest.substr(0, at);
  } else if (std::size_t at = rest.rfind(" cubic "); at != std::string_view::npos) {
    auto symbol = get_unit_symbol(rest.substr(at + 7));
    if (!symbol) return std::nullopt;
    unit = *symbol + "³";
    number_words = rest.substr(0, at);
  } else {
    bool found = false;
    for (const auto& u : kUnits) {
      if (rest.ends_with(u.spoken)) {
        unit = u.symbol;
        number_words = rest.substr(0, rest.size() - u.spoken.size());
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  auto number = read_number(number_words);
  if (!number) return std::nullopt;
  return std::pair{negative ? "-" + *number : *number, unit};
}

bool could_end_a_measure(std::string_view lower_word) {
  // The last words of the units, with and without their plural "s", gathered once.
  static const std::unordered_set<std::string_view> last_words = [] {
    std::unordered_set<std::string_view> out;
    auto last_word = [](std::string_view phrase) { return phrase.substr(phrase.rfind(' ') + 1); };
    for (const auto& unit : kUnits) {
      std::string_view spoken = unit.spoken.substr(1);
      out.insert(last_word(spoken));
      while (spoken.ends_with('s')) spoken.remove_suffix(1);
      out.insert(last_word(spoken));
    }
    for (const auto& fallback : kFallbacks) out.insert(last_word(fallback.text));
    out.insert("hour");
    out.insert("centimeter");
    return out;
  }();
  return last_words.contains(lower_word);
}

bool could_open_a_measure(std::string_view w) {
  return w == "point" || w == "minus" || w == "negative" || cardinal::could_open_a_number(w);
}

std::optional<std::string> parse(std::string_view span) {
  std::string lower = text::to_lower(span);
  std::string_view s = text::trim(lower);
  if (s.size() > 14 && s.ends_with(" miles per hour")) {
    if (auto n = read_number(s.substr(0, s.size() - 15))) return *n + " mph";
  } else if (s.size() >= 38 && s.ends_with(" kilograms force per square centimeter")) {
    if (auto n = read_number(s.substr(0, s.size() - 38))) return *n + " kgf/cm²";
  } else if (std::size_t at = s.find(" per square "); at != std::string_view::npos) {
    auto n = read_number(s.substr(0, at));
    auto symbol = get_unit_symbol(s.substr(at + 12));
    if (n && symbol) return *n + " /" + *symbol + "²";
  } else if (std::size_t at = s.find(" per cubic "); at != std::string_view::npos) {
    auto n = read_number(s.substr(0, at));
    auto symbol = get_unit_symbol(s.substr(at + 11));
    if (n && symbol) return *n + " /" + *symbol + "³";
  } else if (std::size_t at = s.find(" per "); at != std::string_view::npos) {
    auto first = parse_number_and_unit(s.substr(0, at));
    auto second = get_unit_symbol(s.substr(at + 5));
    if (first && second) return first->first + " " + first->second + "/" + *second;
  }
  auto measured = parse_number_and_unit(s);
  if (!measured) return std::nullopt;
  return measured->first + " " + measured->second;
}

}  // namespace text_processing::itn::en::measure
