#include "tn/en/roman.hpp"

#include <array>
#include <cstdint>

#include "text.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace text_processing::tn::en::roman {

namespace {

std::optional<std::int64_t> letter_value(char c) {
  switch (c) {
    case 'I': case 'i': return 1;
    case 'V': case 'v': return 5;
    case 'X': case 'x': return 10;
    case 'L': case 'l': return 50;
    case 'C': case 'c': return 100;
    case 'D': case 'd': return 500;
    case 'M': case 'm': return 1000;
    default: return std::nullopt;
  }
}

constexpr std::array<std::string_view, 6> kNumberedTitles = {"part",    "class",   "chapter",
                                                             "article", "section", "paragraph"};

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view title = s.substr(0, space);
  std::string_view numeral = text::trim(s.substr(space + 1));
  if (numeral.empty()) return std::nullopt;

  // Read right to left: a letter smaller than the largest seen so far is subtracted. The form is
  // not validated. The span length keeps the total far inside 64 bits.
  std::int64_t total = 0, largest = 0;
  for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
    auto v = letter_value(*it);
    if (!v) return std::nullopt;
    if (*v >= largest) {
      total += *v;
      largest = *v;
    } else {
      total -= *v;
    }
  }

  std::string lowered = lower_ascii(title);
  for (std::string_view t : kNumberedTitles) {
    if (lowered == t) return std::string(title) + " " + number_to_words(total);
  }
  if (numeral.size() > 1 && title.size() >= 2 && is_upper(title[0])) {
    for (std::size_t i = 1; i < title.size(); ++i) {
      if (!is_lower(title[i])) return std::nullopt;
    }
    return std::string(title) + " " + ordinal::number_to_ordinal_words(total);
  }
  return std::nullopt;
}

}  // namespace text_processing::tn::en::roman
