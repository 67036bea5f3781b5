#include "tn/en/telephone.hpp"

#include <algorithm>
#include <array>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::telephone {

namespace {

bool is_group_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// 1-800-FLOWERS: digit fields as numbers, letter fields as written.
std::optional<std::string> letter_form(std::string_view written) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = written.find('-', start);
    fields.push_back(written.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  for (char character : written) {
    if (is_lower(character)) return std::nullopt;
  }
  bool digits = false, letters = false;
  for (auto field : fields) {
    if (all_digits(field)) {
      digits = true;
    } else if (all_letters(field)) {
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
      auto value = parse_i64(fields[i]);
      if (!value) return std::nullopt;
      out += number_to_words(*value);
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

namespace {

// Kept sorted.
constexpr auto kCallVerbs = std::to_array<std::string_view>({
    "call",  "called", "calling", "calls", "dial", "dialed",  "dialing", "dialled", "dialling", "dials",
    "phone", "phoned", "phoning", "rang",  "ring", "ringing", "text",    "texted",  "texting",
});
constexpr auto kLineNames = std::to_array<std::string_view>({
    "cell",
    "contact",
    "fax",
    "helpline",
    "hotline",
    "mobile",
    "number",
    "reach",
    "tel",
    "telephone",
    "whatsapp",
});
constexpr auto kEmergencyServices = std::to_array<std::string_view>({
    "call",
    "calls",
    "center",
    "centre",
    "dispatcher",
    "dispatchers",
    "emergency",
    "line",
    "operator",
    "operators",
    "services",
});

// Words that label an emergency number ("Emergency: 911", "police 112").
constexpr auto kEmergencyLabels = std::to_array<std::string_view>({
    "ambulance",
    "emergencies",
    "emergency",
    "fire",
    "police",
    "rescue",
});

template <std::size_t N>
bool holds(const std::array<std::string_view, N>& sorted, std::string_view word) {
  return std::binary_search(sorted.begin(), sorted.end(), lower_ascii(word));
}

}  // namespace

bool has_telephone_shape(std::string_view span) {
  const std::string_view s = text::trim(span);
  if (s.find_first_of("()-.+") != std::string_view::npos) return true;
  const auto groups = split_phone_groups(s);
  // Three groups and more are digits to read one by one (telephones, cards, accounts); of two, only
  // a local number's lengths or a trunk zero make a telephone number.
  if (groups.size() != 2) return !groups.empty();
  return groups[0][0] == '0' || (groups[0].size() == 3 && groups[1].size() == 4);
}

bool is_call_verb(std::string_view word) { return holds(kCallVerbs, word); }

bool announces_number(std::string_view word) { return holds(kCallVerbs, word) || holds(kLineNames, word); }

bool names_emergency_service(std::string_view word) { return holds(kEmergencyServices, word); }

bool labels_emergency_number(std::string_view word) { return holds(kEmergencyLabels, word); }

std::optional<std::string> emergency_number(std::string_view digits) {
  if (digits == "000") return std::string("triple zero");
  // 911, 999, 112 and 111 for emergencies, 988 for a crisis, and the North American service lines
  // 211 to 811.
  const bool service = digits.size() == 3 && digits[0] >= '2' && digits.substr(1) == "11";
  if (service || digits == "999" || digits == "112" || digits == "111" || digits == "988") return spell_digits(digits);
  return std::nullopt;
}

}  // namespace text_processing::tn::en::telephone
