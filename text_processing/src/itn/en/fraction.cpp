#include "itn/en/fraction.hpp"

#include <array>
#include <utility>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::fraction {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 25> kDenominators{{
    {"third", 3}, {"fourth", 4}, {"fifth", 5}, {"sixth", 6}, {"seventh", 7}, {"eighth", 8},
    {"ninth", 9}, {"tenth", 10}, {"eleventh", 11}, {"twelfth", 12}, {"thirteenth", 13},
    {"fourteenth", 14}, {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17},
    {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20}, {"thirtieth", 30},
    {"fortieth", 40}, {"fiftieth", 50}, {"sixtieth", 60}, {"seventieth", 70}, {"eightieth", 80},
    {"ninetieth", 90},
}};
constexpr std::array<std::pair<std::string_view, int>, 4> kPluralOnly{{
    {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000},
}};

}  // namespace

bool could_end_a_fraction(std::string_view w) {
  if (w == "half" || w == "quarter" || w == "halves" || w == "quarters") return true;
  const bool plural = w.ends_with('s');
  if (plural) w.remove_suffix(1);
  for (const auto& row : kDenominators)
    if (row.first == w) return true;
  if (plural)
    for (const auto& row : kPluralOnly)
      if (row.first == w) return true;
  return false;
}

bool could_open_a_fraction(std::string_view w) { return cardinal::could_open_a_number(w); }

std::optional<std::string> parse(std::string_view span) {
  std::string lower = text::to_lower(span);
  auto words = text::split_white_space(lower);
  if (words.size() < 2) return std::nullopt;
  std::string_view last = words.back();
  std::optional<int> denominator;
  bool plural = false;
  if (last == "half") {
    denominator = 2;
  } else if (last == "quarter") {
    denominator = 4;
  } else if (last == "halves") {
    denominator = 2;
    plural = true;
  } else if (last == "quarters") {
    denominator = 4;
    plural = true;
  } else {
    std::string_view stem = last;
    if (stem.ends_with('s')) {
      plural = true;
      stem.remove_suffix(1);
    }
    for (const auto& [w, v] : kDenominators)
      if (w == stem) denominator = v;
    if (plural)
      for (const auto& [w, v] : kPluralOnly)
        if (w == stem) denominator = v;
  }
  if (!denominator) return std::nullopt;
  auto numerator = cardinal::words_to_number(text::join(words, 0, words.size() - 1));
  if (!numerator || *numerator <= 0) return std::nullopt;
  if (!plural && *numerator != 1) return std::nullopt;
  return num::to_string(*numerator) + "/" + std::to_string(*denominator);
}

}  // namespace text_processing::itn::en::fraction
