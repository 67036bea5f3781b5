#include "tn/en/range.hpp"

#include <array>

#include "text.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/money.hpp"
#include "tn/en/time.hpp"

namespace text_processing::tn::en::range {

namespace {

struct Sides {
  std::string_view left, right;
};

Sides split_at(std::string_view s, std::size_t at, std::size_t width = 1) {
  return {text::trim(s.substr(0, at)), text::trim(s.substr(at + width))};
}

bool starts_with_sign(std::string_view s) {
  static constexpr std::array<std::string_view, 5> kSigns = {"$", "\u00A3", "\u00A5", "\u20A9", "\u20AC"};
  for (auto sign : kSigns) {
    if (s.starts_with(sign)) return true;
  }
  return false;
}

// Digits and an "s", optionally after an apostrophe ("1980s", "'80s").
bool is_decade(std::string_view s) {
  if (s.starts_with('\'')) s.remove_prefix(1);
  return s.size() >= 2 && s.back() == 's' && all_digits(s.substr(0, s.size() - 1));
}

std::optional<std::string> joined(const std::optional<std::string>& a, std::string_view sep,
                                  const std::optional<std::string>& b) {
  if (!a || !b) return std::nullopt;
  return *a + std::string(sep) + *b;
}

std::optional<std::string> dash_range(std::string_view left, std::string_view right) {
  if (starts_with_sign(left) && starts_with_sign(right)) {
    return joined(money::parse(left), " to ", money::parse(right));
  }
  auto lt = time::parse(left);
  auto rt = lt ? time::parse(right) : std::nullopt;
  if (lt && rt) return *lt + " to " + *rt;
  if (auto rm = measure::parse(right)) return joined(cardinal::parse(left), " to ", rm);
  if (is_decade(left) && is_decade(right)) return joined(date::parse(left), " to ", date::parse(right));
  if (left.size() == 4 && all_digits(left) && all_digits(right)) {
    std::string from = date::verbalize_year(*parse_u32(left));
    if (right.size() == 4) return from + " to " + date::verbalize_year(*parse_u32(right));
    return joined(from, " to ", cardinal::parse(right));
  }
  // "pages 10-20": a range of two numbers is read "ten to twenty".
  return joined(cardinal::parse(left), " to ", cardinal::parse(right));
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view trimmed = text::trim(span);
  if (trimmed.size() >= 4 && trimmed.starts_with("mid-")) {
    auto mid_date = date::parse(trimmed.substr(4));
    if (!mid_date) return std::nullopt;
    return "mid " + *mid_date;
  }
  if (std::size_t plus = trimmed.find('+'); plus != std::string_view::npos) {
    auto [left, right] = split_at(trimmed, plus);
    if (!left.empty() && !right.empty()) return joined(cardinal::parse(left), " plus ", cardinal::parse(right));
  }
  if (std::size_t times = trimmed.find('x'); times != std::string_view::npos) {
    auto [left, right] = split_at(trimmed, times);
    if (!left.empty() && !right.empty()) {
      auto left_words = cardinal::parse(left);
      auto right_words = left_words ? cardinal::parse(right) : std::nullopt;
      if (left_words && right_words) return *left_words + " x " + *right_words;
    }
  }
  // A hyphen or the en dash that typesetting puts between the ends of a range ("1990–2000").
  const Dash dash = find_dash(trimmed);
  if (dash.at == std::string_view::npos) return std::nullopt;
  auto [left, right] = split_at(trimmed, dash.at, dash.width);
  if (left.empty() || right.empty()) return std::nullopt;
  return dash_range(left, right);
}

}  // namespace text_processing::tn::en::range
