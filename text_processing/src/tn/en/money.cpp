#include "tn/en/money.hpp"

#include <array>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::money {

namespace {

struct Currency {
  std::string_view sign, major, majors, minor, minors;
};

constexpr std::array<Currency, 6> kCurrencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u00A5", "yen", "yen", "sen", "sen"},
    {"\u20A9", "won", "won", "jeon", "jeon"},
}};

struct Rate {
  std::string_view unit, word;
};
constexpr std::array<Rate, 7> kRates = {{{"d", "day"},
                                         {"mo", "month"},
                                         {"yr", "year"},
                                         {"wk", "week"},
                                         {"hr", "hour"},
                                         {"sec", "second"},
                                         {"min", "minute"}}};

bool amount_chars(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c) && c != ',' && c != '.') return false;
  }
  return true;
}

// The quantity word that ends the amount, and the number before it.
struct Quantity {
  std::string_view word;
  std::string_view number;
};

std::optional<Quantity> find_quantity(std::string_view amount) {
  struct Word {
    std::string_view word;
    std::size_t min_size;
  };
  static constexpr std::array<Word, 4> kWords = {{{"trillion", 8}, {"billion", 7}, {"million", 7}, {"thousand", 8}}};
  for (const auto& w : kWords) {
    if (amount.size() < w.min_size || !amount.ends_with(w.word)) continue;
    std::string_view before = trim_end(amount.substr(0, amount.size() - w.word.size()));
    if (!before.empty() && amount_chars(before)) return Quantity{w.word, before};
  }
  char last = amount.back();
  if (is_upper(last)) last = static_cast<char>(last - 'A' + 'a');
  std::string_view word;
  switch (last) {
    case 't':
      word = "trillion";
      break;
    case 'b':
      word = "billion";
      break;
    case 'm':
      word = "million";
      break;
    case 'k':
      word = "thousand";
      break;
    default:
      return std::nullopt;
  }
  std::string_view before = trim_end(amount.substr(0, amount.size() - 1));
  if (before.empty() || !amount_chars(before)) return std::nullopt;
  return Quantity{word, before};
}

std::optional<std::string> plain_amount(const Currency& cur, std::string_view amount);

std::optional<std::string> with_quantity(const Currency& cur, const Quantity& q) {
  std::string_view number = q.number;
  std::size_t point = number.find('.');
  if (point != std::string_view::npos) {
    std::string_view first = number.substr(0, point);
    std::string_view second = number.substr(point + 1);
    if (second.find('.') == std::string_view::npos) {
      auto v = parse_i64(first);
      // Without digits after the point there is nothing to read there.
      if (!v || spell_digits(second).empty()) return std::nullopt;
      return number_to_words(*v) + " point " + spell_digits(second) + " " + std::string(q.word) + " " +
             std::string(cur.majors);
    }
    return plain_amount(cur, number);
  }
  auto v = parse_i64(remove_char(number, ','));
  if (!v) return std::nullopt;
  return number_to_words(*v) + " " + std::string(q.word) + " " + std::string(cur.majors);
}

std::optional<std::string> plain_amount(const Currency& cur, std::string_view amount) {
  if (!amount_chars(amount)) return std::nullopt;
  std::size_t point = amount.find('.');
  if (point == std::string_view::npos) {
    auto v = parse_i64(remove_char(amount, ','));
    if (!v) return std::nullopt;
    return amount_words(*v) + " " + std::string(*v == 1 ? cur.major : cur.majors);
  }
  std::string whole_text = remove_char(amount.substr(0, point), ',');
  std::int64_t whole = 0;
  if (!whole_text.empty()) {
    auto v = parse_i64(whole_text);
    if (!v) return std::nullopt;
    whole = *v;
  }
  std::string_view fraction = amount.substr(point + 1);
  std::string_view significant = fraction;
  while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
  if (significant.size() > 2) {
    std::string digits = spell_digits(fraction);
    std::string head = whole_text.empty() ? "point " : amount_words(whole) + " point ";
    return head + digits + " " + std::string(cur.majors);
  }
  std::int64_t cents = 0;
  for (char c : significant) {
    if (!is_digit(c)) return std::nullopt;
  }
  if (significant.size() == 1) cents = (significant[0] - '0') * 10;
  if (significant.size() == 2) cents = (significant[0] - '0') * 10 + (significant[1] - '0');

  std::string major, minor;
  if (whole != 0) {
    major = whole == 1 ? "one " + std::string(cur.major) : amount_words(whole) + " " + std::string(cur.majors);
  }
  if (cents != 0) {
    minor = cents == 1 ? "one " + std::string(cur.minor) : amount_words(cents) + " " + std::string(cur.minors);
  }
  if (!major.empty() && !minor.empty()) return major + " " + minor;
  if (!major.empty()) return major;
  if (!minor.empty()) return minor;
  return "zero " + std::string(cur.majors);
}

// "2.50 dollars", "0.99 euros": an amount with its hundredths and then its currency's word reads as
// the amount after the sign. A whole amount before the word is a number already said right.
std::optional<std::string> worded_amount(std::string_view span) {
  const std::size_t space = span.find_last_of(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view amount = trim_end(span.substr(0, space));
  const std::string word = lower_ascii(span.substr(space + 1));
  const std::size_t point = amount.find('.');
  if (point == std::string_view::npos || amount.size() - point != 3 || !amount_chars(amount) ||
      amount.find('.', point + 1) != std::string_view::npos || point == 0) {
    return std::nullopt;
  }
  for (const auto& currency : kCurrencies) {
    if (currency.major.find(' ') != std::string_view::npos) continue;
    if (word == currency.major || word == currency.majors) return plain_amount(currency, amount);
  }
  return std::nullopt;
}

}  // namespace

std::string amount_words(std::int64_t n) {
  if (n < 1) return number_to_words(n);
  if (n < 1000) return number_to_words_and(static_cast<u128>(n));
  std::int64_t r = n % 1000;
  std::string head = number_to_words(n - r);
  if (r == 0) return head;
  if (r <= 99) return head + " and " + number_to_words(r);
  return head + " " + number_to_words_and(static_cast<u128>(r));
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view trimmed = text::trim(span);
  if (trimmed.empty()) return std::nullopt;

  std::size_t slash = trimmed.find('/');
  if (slash != std::string_view::npos) {
    std::string_view unit = text::trim(trimmed.substr(slash + 1));
    for (const auto& rate : kRates) {
      if (unit != rate.unit) continue;
      if (auto amount = parse(text::trim(trimmed.substr(0, slash)))) return *amount + " per " + std::string(rate.word);
      break;
    }
  }

  const Currency* cur = nullptr;
  for (const auto& currency : kCurrencies) {
    if (trimmed.starts_with(currency.sign)) {
      cur = &currency;
      break;
    }
  }
  if (cur == nullptr) return worded_amount(trimmed);
  std::string_view amount = text::trim(trimmed.substr(cur->sign.size()));
  if (amount.empty()) return std::nullopt;

  if (auto quantity = find_quantity(amount)) return with_quantity(*cur, *quantity);
  return plain_amount(*cur, amount);
}

}  // namespace text_processing::tn::en::money
