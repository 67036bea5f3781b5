#include "tn/en/serial.hpp"

#include <array>
#include <utility>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::serial {

namespace {

constexpr std::array<std::pair<char32_t, std::string_view>, 12> kSymbols = {{
    {U'#', "hash"},
    {U'$', "dollar"},
    {U'%', "percent"},
    {U'&', "and"},
    {U'*', "asterisk"},
    {U'+', "plus"},
    {U'=', "equals"},
    {U'@', "at"},
    {0x00A3, "pound"},
    {0x00A5, "yen"},
    {0x20A9, "won"},
    {0x20AC, "euro"},
}};

std::string_view symbol_word(char32_t cp) {
  for (const auto& [c, w] : kSymbols) {
    if (c == cp) return w;
  }
  return {};
}

void append(std::string& out, std::string_view reading) {
  if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
  out += reading;
}

}  // namespace

bool render_segment(std::string_view segment, std::string& out) {
  bool has_letters = false;
  for (char character : segment) has_letters = has_letters || is_letter(character);
  std::size_t i = 0;
  while (i < segment.size()) {
    char character = segment[i];
    std::size_t j = i;
    if (is_letter(character)) {
      while (j < segment.size() && is_letter(segment[j])) ++j;
      append(out, segment.substr(i, j - i));
    } else if (is_digit(character)) {
      while (j < segment.size() && is_digit(segment[j])) ++j;
      std::string_view run = segment.substr(i, j - i);
      bool as_number;
      if (!has_letters) {
        as_number = run.size() <= 4 && run[0] != '0';
      } else {
        as_number = run[0] != '0' &&
                    (run.size() <= 2 || run.substr(1).find_first_not_of('0') == std::string_view::npos);
      }
      if (as_number) {
        auto value = parse_i64(run);
        if (!value) return false;
        append(out, number_to_words(*value));
      } else {
        append(out, spell_digits(run));
      }
    } else {
      std::string_view symbol = symbol_word(text::next_code_point(segment, j));
      if (symbol.empty()) return false;
      append(out, symbol);
    }
    i = j;
  }
  return true;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.empty()) return std::nullopt;
  bool digit = false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (is_letter(c) || is_digit(c) || c == '-' || c == '/') {
      digit = digit || is_digit(c);
      ++i;
      continue;
    }
    if (symbol_word(text::next_code_point(s, i)).empty()) return std::nullopt;
  }
  if (!digit) return std::nullopt;

  // Model-style codes such as A1 or MP2 are left alone.
  if (s.size() >= 2) {
    char last = s.back();
    bool upper_head = true;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) upper_head = upper_head && is_upper(s[i]);
    if (upper_head && (last == '0' || last == '1' || last == '2')) return std::nullopt;
  }

  std::size_t slash = s.find('/');
  if (slash != std::string_view::npos && slash != 0 && all_digits(s.substr(0, slash)) && slash + 2 == s.size() &&
      is_letter(s.back())) {
    auto v = parse_i64(s.substr(0, slash));
    if (!v) return std::nullopt;
    return number_to_words(*v) + " per " + upper_ascii(s.substr(s.size() - 1));
  }

  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '-' && s[i] != '/') continue;
    if (!render_segment(s.substr(start, i - start), out)) return std::nullopt;
    if (i < s.size()) out += s[i];
    start = i + 1;
  }
  return out;
}

}  // namespace text_processing::tn::en::serial
