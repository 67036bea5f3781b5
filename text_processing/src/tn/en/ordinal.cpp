#include "tn/en/ordinal.hpp"

#include <array>
#include <utility>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::ordinal {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kOrdinals = {{
    {"one", "first"},          {"two", "second"},         {"three", "third"},
    {"four", "fourth"},        {"five", "fifth"},         {"six", "sixth"},
    {"seven", "seventh"},      {"eight", "eighth"},       {"nine", "ninth"},
    {"ten", "tenth"},          {"eleven", "eleventh"},    {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"},
    {"sixteen", "sixteenth"},  {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"},
    {"nineteen", "nineteenth"}, {"twenty", "twentieth"},  {"thirty", "thirtieth"},
    {"forty", "fortieth"},     {"fifty", "fiftieth"},     {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},   {"ninety", "ninetieth"},
    {"hundred", "hundredth"},  {"thousand", "thousandth"}, {"million", "millionth"},
    {"billion", "billionth"},  {"trillion", "trillionth"},
}};

}  // namespace

std::string cardinal_to_ordinal(std::string_view cardinal_words) {
  auto words = text::split_white_space(cardinal_words);
  if (words.empty()) return std::string(cardinal_words);
  for (const auto& [card, ord] : kOrdinals) {
    if (words.back() == card) {
      std::string out = text::join(words, 0, words.size() - 1);
      if (!out.empty()) out += ' ';
      out += ord;
      return out;
    }
  }
  return std::string(cardinal_words) + "th";
}

std::string number_to_ordinal_words(std::int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.size() < 2) return std::nullopt;
  std::string_view suffix = s.substr(s.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
  std::string number = remove_char(s.substr(0, s.size() - 2), ',');
  auto n = parse_i64(number);
  if (!n) return std::nullopt;
  std::string_view expected = "th";
  if (*n % 100 < 11 || *n % 100 > 13) {
    switch (*n % 10) {
      case 1: expected = "st"; break;
      case 2: expected = "nd"; break;
      case 3: expected = "rd"; break;
      default: break;
    }
  }
  if (suffix == expected) return number_to_ordinal_words(*n);
  // A suffix that does not fit the number is read out as written.
  std::string head = *n <= 99 ? number_to_words(*n) : spell_digits(number);
  return head + " " + std::string(suffix);
}

}  // namespace text_processing::tn::en::ordinal
