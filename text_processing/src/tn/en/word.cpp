#include "tn/en/word.hpp"

#include <array>
#include <utility>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::word {

namespace {

constexpr std::array<std::pair<char32_t, std::string_view>, 23> kSymbols = {{
    {U'#', "hash"},
    {U'$', "dollar"},
    {U'%', "percent"},
    {U'&', "and"},
    {U'*', "asterisk"},
    {U'+', "plus"},
    {U'/', "slash"},
    {U'=', "equal sign"},
    {U'@', "at"},
    {U'^', "circumflex"},
    {U'_', "underscore"},
    {U'|', "vertical bar"},
    {U'~', "tilde"},
    {0x00A3, "pound"},
    {0x00A5, "yen"},
    {0x00A7, "section"},
    {0x00A9, "copyright"},
    {0x00AE, "registered trademark"},
    {0x00B0, "degree"},
    {0x00BA, "degree"},
    {0x20A9, "won"},
    {0x20AC, "euro"},
    {0x2122, "trademark"},
}};

std::string_view symbol_word(char32_t cp) {
  for (const auto& [c, w] : kSymbols) {
    if (c == cp) return w;
  }
  return {};
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view trimmed = text::trim(span);
  if (trimmed.empty() || text::has_white_space(trimmed)) return std::nullopt;
  if (text::eq_ignore_ascii_case(trimmed, "and/or")) return std::nullopt;

  std::string out;
  auto push = [&out](std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  bool symbol = false, digit = false, letter = false, lower = false;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    char character = trimmed[i];
    if (is_letter(character)) {
      std::size_t j = i;
      while (j < trimmed.size() && is_letter(trimmed[j])) {
        lower = lower || is_lower(trimmed[j]);
        ++j;
      }
      push(trimmed.substr(i, j - i));
      letter = true;
      i = j;
    } else if (is_digit(character)) {
      std::size_t j = i;
      while (j < trimmed.size() && is_digit(trimmed[j])) ++j;
      push(spell_digits(trimmed.substr(i, j - i)));
      digit = true;
      i = j;
    } else {
      std::string_view symbol_text = symbol_word(text::next_code_point(trimmed, i));
      if (symbol_text.empty()) return std::nullopt;
      push(symbol_text);
      symbol = true;
    }
  }
  if (!symbol && !(digit && letter && lower)) return std::nullopt;
  if (out == trimmed) return std::nullopt;
  return out;
}

}  // namespace text_processing::tn::en::word
