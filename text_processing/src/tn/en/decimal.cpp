#include "tn/en/decimal.hpp"

#include <array>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::decimal {

namespace {

constexpr std::array<std::string_view, 6> kQuantityWords = {"billion",     "million",     "trillion",
                                                            "quadrillion", "quintillion", "thousand"};

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.empty()) return std::nullopt;

  std::string_view quantity;
  std::string_view number = s;
  if (s.size() >= 7) {
    for (std::string_view w : kQuantityWords) {
      if (s.size() < w.size() || !s.ends_with(w)) continue;
      std::string_view before = trim_end(s.substr(0, s.size() - w.size()));
      if (before.empty()) continue;
      quantity = s.substr(s.size() - w.size());
      number = before;
      break;
    }
  }
  if (quantity.empty() && s.size() >= 3) {
    char last = s.back();
    if ((last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') &&
        s[s.size() - 2] == ' ') {
      std::string_view before = trim_end(s.substr(0, s.size() - 1));
      if (!before.empty()) {
        quantity = s.substr(s.size() - 1);
        number = before;
      }
    }
  }

  std::string out;
  std::size_t point = number.find('.');
  if (point != std::string_view::npos) {
    bool negative = point != 0 && number[0] == '-';
    std::string_view integer = number.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    std::string_view fraction = number.substr(point + 1);
    if (!all_digits(fraction)) return std::nullopt;
    if (!integer.empty() && !all_digits(integer)) return std::nullopt;
    if (negative) out = "minus ";
    if (integer.empty()) {
      out += "point " + spell_digits(fraction);
    } else {
      auto v = parse_i64(integer);
      if (!v) return std::nullopt;
      out += number_to_words(*v) + " point " + spell_digits(fraction);
    }
  } else {
    // A plain integer is left to the cardinal class.
    if (quantity.empty()) return std::nullopt;
    bool negative = number[0] == '-';
    std::string_view digits = number.substr(negative ? 1 : 0);
    auto v = parse_i64(digits);
    if (!v) return std::nullopt;
    out = (negative ? "minus " : "") + number_to_words(*v);
  }
  if (!quantity.empty()) {
    out += ' ';
    out += quantity;
  }
  return out;
}

}  // namespace text_processing::tn::en::decimal
