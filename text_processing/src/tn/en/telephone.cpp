#include "tn/en/telephone.hpp"

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::telephone {

namespace {

bool is_group_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// 1-800-FLOWERS: digit fields as numbers, letter fields as written.
std::optional<std::string> letter_form(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = s.find('-', start);
    fields.push_back(s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  for (char c : s) {
    if (is_lower(c)) return std::nullopt;
  }
  bool digits = false, letters = false;
  for (auto f : fields) {
    if (all_digits(f)) {
      digits = true;
    } else if (all_letters(f)) {
      letters = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || !letters) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool last = i + 1 == fields.size();
    if (all_digits(fields[i])) {
      auto v = parse_i64(fields[i]);
      if (!v) return std::nullopt;
      out += number_to_words(*v);
      if (!last) out += ", ";
    } else {
      out += fields[i];
      if (!last) out += ' ';
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
  std::vector<std::string> groups;
  std::string current;
  for (char c : text) {
    if (is_digit(c)) {
      current += c;
    } else if (is_group_separator(c) && !current.empty()) {
      groups.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::string spell_digit_group(std::string_view group) { return spell_digits(group); }

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.empty()) return std::nullopt;
  if (s.find('-') != std::string_view::npos) {
    if (auto out = letter_form(s)) return out;
  }

  // A leading "-" before a digit is a minus sign, which a phone reading would drop: "-7654321".
  if (s.size() > 1 && s[0] == '-' && is_digit(s[1])) return std::nullopt;
  std::size_t digits = 0;
  bool separator = false;
  for (char c : s) {
    if (is_digit(c)) {
      ++digits;
    } else if (is_group_separator(c)) {
      separator = true;
    } else if (c != '+') {
      return std::nullopt;
    }
  }
  if (digits < 7 || !separator) return std::nullopt;

  std::vector<std::string> groups;
  std::string out;
  if (s[0] == '+') {
    groups = split_phone_groups(text::trim_start(s.substr(1)));
    if (groups.empty()) return std::nullopt;
    out = "plus " + spell_digit_group(groups[0]);
  } else {
    groups = split_phone_groups(s);
    if (groups.empty()) return std::nullopt;
    out = spell_digit_group(groups[0]);
  }
  for (std::size_t i = 1; i < groups.size(); ++i) out += ", " + spell_digit_group(groups[i]);
  return out;
}

}  // namespace text_processing::tn::en::telephone
