#include "tn/en/measure.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::measure {

namespace {

struct Row {
  std::string_view key, singular, plural;
};

constexpr std::array<Row, 73> kUnitRows = {{
    {"mm", "millimeter", "millimeters"},
    {"cm", "centimeter", "centimeters"},
    {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"},
    {"in", "inch", "inches"},
    {"ft", "foot", "feet"},
    {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},
    {"mg", "milligram", "milligrams"},
    {"g", "gram", "grams"},
    {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"},
    {"lbs", "pound", "pounds"},
    {"oz", "ounce", "ounces"},
    {"t", "ton", "tons"},
    {"ml", "milliliter", "milliliters"},
    {"l", "liter", "liters"},
    {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"},
    {"km/h", "kilometer per hour", "kilometers per hour"},
    {"kmh", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"},
    {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"},
    {"mbps", "megabit per second", "megabits per second"},
    {"gbps", "gigabit per second", "gigabits per second"},
    {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"},
    {"sec", "second", "seconds"},
    {"min", "minute", "minutes"},
    {"h", "hour", "hours"},
    {"hr", "hour", "hours"},
    {"hrs", "hour", "hours"},
    {"yr", "year", "years"},
    {"yrs", "year", "years"},
    {"\u00B0C", "degree Celsius", "degrees Celsius"},
    {"C", "degree Celsius", "degrees Celsius"},
    {"\u00B0F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"\u00B0K", "kelvin", "kelvin"},
    {"KB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"},
    {"TB", "terabyte", "terabytes"},
    {"kB", "kilobyte", "kilobytes"},
    {"PB", "petabyte", "petabytes"},
    {"Wh", "watt hour", "watt hours"},
    {"kWh", "kilowatt hour", "kilowatt hours"},
    {"MWh", "megawatt hour", "megawatt hours"},
    {"GWh", "gigawatt hour", "gigawatt hours"},
    {"mAh", "milliamp hour", "milliamp hours"},
    {"Ah", "amp hour", "amp hours"},
    {"mW", "milliwatt", "milliwatts"},
    {"kW", "kilowatt", "kilowatts"},
    {"MW", "megawatt", "megawatts"},
    {"GW", "gigawatt", "gigawatts"},
    {"V", "volt", "volts"},
    {"mV", "millivolt", "millivolts"},
    {"kV", "kilovolt", "kilovolts"},
    {"sq ft", "square foot", "square feet"},
    {"sq m", "square meter", "square meters"},
    {"sq km", "square kilometer", "square kilometers"},
    {"mm\u00B3", "cubic millimeter", "cubic millimeters"},
    {"cm\u00B3", "cubic centimeter", "cubic centimeters"},
    {"m\u00B3", "cubic meter", "cubic meters"},
    {"km\u00B3", "cubic kilometer", "cubic kilometers"},
    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},
    {"GHz", "gigahertz", "gigahertz"},
    {"psi", "p s i", "p s i"},
    {"atm", "atmosphere", "atmospheres"},
    {"%", "percent", "percent"},
}};

struct PowerUnit {
  std::string_view key, words;
};
constexpr std::array<PowerUnit, 13> kPowerUnits = {{
    {"m2", "square meters"},
    {"m\u00B2", "square meters"},
    {"m3", "cubic meters"},
    {"m\u00B3", "cubic meters"},
    {"km2", "square kilometers"},
    {"km\u00B2", "square kilometers"},
    {"cm2", "square centimeters"},
    {"cm\u00B2", "square centimeters"},
    {"mm2", "square millimeters"},
    {"mm\u00B2", "square millimeters"},
    {"ft2", "square feet"},
    {"km3", "cubic kilometers"},
    {"km\u00B3", "cubic kilometers"},
}};

constexpr std::size_t kLongestPowerUnit = [] {
  std::size_t n = 0;
  for (const auto& entry : kPowerUnits) n = std::max(n, entry.key.size());
  return n;
}();

constexpr std::array<std::string_view, 4> kQuantityWords = {"million", "billion", "thousand", "trillion"};

// Shape 1: a decimal joined to a word by "-", or followed by "x" (2.5-inch, 1.5x).
std::optional<std::string> decimal_with_word(std::string_view s) {
  // The number comes first and a word or the "x" last.
  if (s.empty() || !(is_digit(s.front()) || s.front() == ',') || !is_letter(s.back())) return std::nullopt;
  std::string_view number, unit;
  std::size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    unit = s.substr(dash + 1);
    if (!all_letters(unit)) return std::nullopt;
    number = s.substr(0, dash);
  } else if (s.ends_with('x') || s.ends_with('X')) {
    unit = "x";
    number = s.substr(0, s.size() - 1);
  } else {
    return std::nullopt;
  }
  std::size_t point = number.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  std::string_view after = number.substr(point + 1);
  if (!all_digits(after)) return std::nullopt;
  auto integer = parse_u128(remove_char(number.substr(0, point), ','));
  if (!integer) return std::nullopt;
  return number_to_words_and(*integer) + " point " + spell_digits(after) + " " + std::string(unit);
}

// Shape 2: a rectangle with a squared or cubed unit (10x20 m2).
std::optional<std::string> rectangle(std::string_view written) {
  // The unit after the first space is short, so that space is the last one too.
  const std::size_t last_space = written.rfind(' ');
  if (last_space == std::string_view::npos || written.size() - last_space - 1 > kLongestPowerUnit) return std::nullopt;
  std::size_t space = written.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view unit = written.substr(space + 1);
  if (unit.size() > kLongestPowerUnit) return std::nullopt;
  const PowerUnit* power = nullptr;
  for (const auto& entry : kPowerUnits) {
    if (unit == entry.key) power = &entry;
  }
  if (power == nullptr) return std::nullopt;
  std::string_view sides = written.substr(0, space);
  std::size_t times = sides.find_first_of("xX");
  if (times == std::string_view::npos || times == 0 || times + 1 == sides.size()) return std::nullopt;
  auto width = parse_u128(sides.substr(0, times));
  auto height = parse_u128(sides.substr(times + 1));
  if (!width || !height) return std::nullopt;
  return number_to_words_and(*width) + " by " + number_to_words_and(*height) + " " + std::string(power->words);
}

std::optional<std::string> read_number(std::string_view number, const UnitInfo& unit, std::string_view key) {
  if (number.empty()) return std::nullopt;
  // "1990 s" is a decade, not seconds.
  if (key == "s" && number.size() == 4 && all_digits(number) && (number[3] == '0')) return std::nullopt;

  // A quantity word ends the number only where the number ends with that word's last letter.
  const char last = is_upper(number.back()) ? static_cast<char>(number.back() - 'A' + 'a') : number.back();
  const bool quantity_may_end = std::any_of(kQuantityWords.begin(), kQuantityWords.end(),
                                            [&](std::string_view word) { return word.back() == last; });
  if (auto words = quantity_may_end ? text::split_white_space(number) : std::vector<std::string_view>();
      words.size() >= 2) {
    std::string quantity = lower_ascii(words.back());
    if (std::find(kQuantityWords.begin(), kQuantityWords.end(), quantity) != kQuantityWords.end()) {
      std::string_view head = number.substr(0, static_cast<std::size_t>(words.back().data() - number.data()));
      auto value = parse_u128(remove_char(trim_end(head), ','));
      if (value) return number_to_words_and(*value) + " " + quantity + " " + unit.plural;
    }
  }

  bool negative = false;
  if (number[0] == '-') {
    negative = true;
    number = text::trim(number.substr(1));
  }
  // Digits, the commas that group them and a point are all a plain number holds.
  for (char c : number)
    if (!is_digit(c) && c != ',' && c != '.') return std::nullopt;
  std::string plain = remove_char(number, ',');
  if (plain.empty()) return std::nullopt;
  bool digit = false;
  for (char c : plain) {
    if (!is_digit(c) && c != '.') return std::nullopt;
    digit = digit || is_digit(c);
  }
  // A full stop alone is no number (". lb" is not "zero point pounds").
  if (!digit) return std::nullopt;
  const std::string sign = negative ? "minus " : "";
  std::size_t point = plain.find('.');
  if (point != std::string::npos) {
    std::string_view integer = std::string_view(plain).substr(0, point);
    std::string_view fraction = std::string_view(plain).substr(point + 1);
    if (fraction.find('.') != std::string_view::npos) return std::nullopt;
    std::int64_t whole = 0;
    if (!integer.empty()) {
      auto v = parse_i64(integer);
      if (!v) return std::nullopt;
      whole = *v;
    }
    return sign + number_to_words_and(static_cast<u128>(whole)) + " point " + spell_digits(fraction) + " " +
           unit.plural;
  }
  auto value = parse_u128(plain);
  if (!value) return std::nullopt;
  return sign + number_to_words_and(*value) + " " + (*value == 1 ? unit.singular : unit.plural);
}

// The unit keys by their byte lengths, longest first, and the bytes that end a key: a written
// measure's unit is looked up by its suffix of each length instead of trying every key against it,
// and most spans end with a byte that ends no key.
struct UnitKeys {
  std::vector<std::size_t> lengths;
  std::unordered_map<std::string_view, const UnitInfo*> by_key;
  std::array<bool, 256> last_byte{};
  // Whether some key of a length begins, or ends, with a byte: by length then byte.
  std::vector<std::array<bool, 256>> begins, ends;
  std::size_t most_key_words = 0;  // the words of the key with the most ("sq ft")
};

const UnitKeys& unit_keys() {
  static const UnitKeys keys = [] {
    UnitKeys out;
    for (const auto& [key, info] : UNITS()) {
      if (std::find(out.lengths.begin(), out.lengths.end(), key.size()) == out.lengths.end()) {
        out.lengths.push_back(key.size());
      }
      out.by_key.emplace(key, &info);
      out.last_byte[static_cast<unsigned char>(key.back())] = true;
      if (out.ends.size() <= key.size()) {
        out.begins.resize(key.size() + 1);
        out.ends.resize(key.size() + 1);
      }
      out.begins[key.size()][static_cast<unsigned char>(key.front())] = true;
      out.most_key_words = std::max(out.most_key_words, text::split_white_space(key).size());
      out.ends[key.size()][static_cast<unsigned char>(key.back())] = true;
    }
    std::sort(out.lengths.begin(), out.lengths.end(), std::greater<>());
    return out;
  }();
  return keys;
}

// The unit written as `key`, or null; told by its length and its first and last bytes before it is
// looked up.
const UnitInfo* find_unit(const UnitKeys& keys, std::string_view key) {
  if (key.empty() || key.size() >= keys.ends.size() || !keys.ends[key.size()][static_cast<unsigned char>(key.back())] ||
      !keys.begins[key.size()][static_cast<unsigned char>(key.front())]) {
    return nullptr;
  }
  const auto unit = keys.by_key.find(key);
  return unit == keys.by_key.end() ? nullptr : unit->second;
}

// Shape 3: a number followed by a unit key, the longest key first.
std::optional<std::string> number_and_unit(std::string_view written) {
  const UnitKeys& keys = unit_keys();
  if (written.empty() || !keys.last_byte[static_cast<unsigned char>(written.back())]) return std::nullopt;
  for (std::size_t length : keys.lengths) {
    if (length > written.size()) continue;
    const std::string_view key = written.substr(written.size() - length);
    const UnitInfo* unit = find_unit(keys, key);
    if (unit == nullptr) continue;
    if (length != written.size()) {
      char before = written[written.size() - length - 1];
      bool single_letter = length == 1 && is_letter(key[0]);
      if (single_letter ? before != ' ' : (before != ' ' && !is_digit(before))) continue;
    }
    std::string_view number = text::trim(written.substr(0, written.size() - length));
    if (auto out = read_number(number, *unit, key)) return out;
  }
  return std::nullopt;
}

// Shape 4: a rate (5 mg/kg, 100/s).
std::optional<std::string> rate(std::string_view s) {
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const UnitInfo* unit = find_unit(unit_keys(), text::trim(s.substr(slash + 1)));
  if (unit == nullptr) return std::nullopt;
  std::string_view left = text::trim(s.substr(0, slash));
  std::optional<std::string> left_text = parse(left);
  if (!left_text) {
    auto value = parse_u128(remove_char(left, ','));
    if (!value) return std::nullopt;
    left_text = number_to_words_and(*value);
  }
  return *left_text + " per " + unit->singular;
}

// One or two digits at the start of `s`, taken off it.
std::optional<std::uint32_t> take_small_number(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && n < 3 && is_digit(s[n])) ++n;
  if (n == 0 || n > 2 || (n == 2 && s[0] == '0')) return std::nullopt;
  const auto v = parse_u32(s.substr(0, n));
  s.remove_prefix(n);
  return v;
}

// The first of the marks that `s` begins with, taken off it.
template <std::size_t N>
bool take_mark(std::string_view& s, const std::array<std::string_view, N>& marks) {
  for (std::string_view m : marks) {
    if (s.starts_with(m)) {
      s.remove_prefix(m.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> feet_and_inches(std::string_view span) {
  // Typed marks and the primes, and the curly quotes that editors put in their place.
  static constexpr std::array<std::string_view, 3> kFootMarks = {"'", "\u2032", "\u2019"};
  static constexpr std::array<std::string_view, 4> kInchMarks = {"\"", "\u2033", "''", "\u201D"};
  std::string_view s = text::trim(span);
  // One or two digits and a foot mark begin a height; most spans are told apart by their first bytes.
  std::size_t digits = 0;
  while (digits < s.size() && digits < 3 && is_digit(s[digits])) ++digits;
  if (digits == 0 || digits > 2 || digits == s.size() || (s[digits] != '\'' && s[digits] != '\xE2')) {
    return std::nullopt;
  }
  const auto feet = take_small_number(s);
  if (!feet || !take_mark(s, kFootMarks)) return std::nullopt;
  if (s.starts_with(' ')) s.remove_prefix(1);
  const auto inches = take_small_number(s);
  if (!inches) return std::nullopt;
  take_mark(s, kInchMarks);
  if (!s.empty()) return std::nullopt;
  auto count = [](std::uint32_t n, std::string_view one, std::string_view many) {
    return number_to_words(n) + " " + std::string(n == 1 ? one : many);
  };
  return count(*feet, "foot", "feet") + " " + count(*inches, "inch", "inches");
}

const std::map<std::string, UnitInfo, std::less<>>& UNITS() {
  static const std::map<std::string, UnitInfo, std::less<>> units = [] {
    std::map<std::string, UnitInfo, std::less<>> m;
    for (const auto& r : kUnitRows)
      m.emplace(std::string(r.key), UnitInfo{std::string(r.singular), std::string(r.plural)});
    return m;
  }();
  return units;
}

// Of the shapes of parse() a rate holds the most words: a number of at most two words ("1 million",
// "- 5") before a unit, a slash that may stand apart, and a unit ("1 million sq ft / sq ft"). A
// decimal with its word is one word, a rectangle two.
std::size_t most_words() { return 3 + 2 * unit_keys().most_key_words; }

const UnitInfo* unit_of(std::string_view key) { return find_unit(unit_keys(), key); }

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.empty()) return std::nullopt;
  if (auto out = decimal_with_word(s)) return out;
  if (auto out = rectangle(s)) return out;
  if (auto out = number_and_unit(s)) return out;
  return rate(s);
}

}  // namespace text_processing::tn::en::measure
