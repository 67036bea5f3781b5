#include "itn/en/money.hpp"

#include <array>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::money {

namespace {

using cardinal::words_to_i64;
using text::contains;

// Splits at every occurrence of sep; exactly two pieces or nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_two(std::string_view s, std::string_view sep) {
  std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view second = s.substr(at + sep.size());
  if (second.find(sep) != std::string_view::npos) return std::nullopt;
  return std::pair{s.substr(0, at), second};
}

bool has_scale_word(std::string_view lower) {
  for (auto w : text::split_white_space(lower))
    if (cardinal::scale_value(w)) return true;
  return false;
}

// "$" dollars "." cents, cents padded to two digits.
std::optional<std::string> dollars_and_cents(std::string_view dollar_words, std::string_view cent_words) {
  auto dollars = words_to_i64(dollar_words);
  auto cents = words_to_i64(cent_words);
  if (!dollars || !cents) return std::nullopt;
  return "$" + std::to_string(*dollars) + "." + num::two_digits(*cents);
}

std::optional<std::string> large_currency(std::string_view s) {
  static constexpr std::array<std::string_view, 3> kQuantities{"trillion", "billion", "million"};
  struct Currency {
    std::string_view name;
    std::string_view symbol;
  };
  static constexpr std::array<Currency, 3> kCurrencies{{{"won", "₩"}, {"yen", "¥"}, {"yuan", ""}}};
  for (const auto& currency : kCurrencies) {
    for (auto quantity : kQuantities) {
      std::string suffix = " " + std::string(quantity) + " " + std::string(currency.name);
      if (!s.ends_with(suffix)) continue;
      std::string_view rest = text::strip_suffix_all(s, suffix);
      if (currency.name != "yuan") {
        auto n = words_to_i64(rest);
        if (!n) return std::nullopt;
        return std::string(currency.symbol) + std::to_string(*n) + " " + std::string(quantity);
      }
      if (contains(rest, " point ")) {
        if (auto pieces = split_two(rest, " point ")) {
          auto amount = words_to_i64(pieces->first);
          auto digits = parse_decimal_digits(pieces->second);
          if (!amount || !digits) return std::nullopt;
          return std::to_string(*amount) + "." + *digits + " " + std::string(quantity) + " yuan";
        }
      }
      auto amount = words_to_i64(rest);
      if (!amount) return std::nullopt;
      return std::to_string(*amount) + " " + std::string(quantity) + " yuan";
    }
  }
  return std::nullopt;
}

std::optional<std::string> dollars_with_quantity(std::string_view s, std::string_view typed) {
  static constexpr std::array<std::string_view, 3> kQuantities{"trillion", "billion", "million"};
  for (auto quantity : kQuantities) {
    std::string suffix = " " + std::string(quantity) + " dollars";
    if (!s.ends_with(suffix)) continue;
    std::string word = text::typed_tail(typed, s, 8 + quantity.size(), 8);
    std::string_view number_words = s.substr(0, s.size() - suffix.size());
    if (contains(number_words, " point ")) {
      auto pieces = split_two(number_words, " point ");
      if (!pieces) return std::nullopt;
      auto amount = words_to_i64(pieces->first);
      auto digits = parse_decimal_digits(pieces->second);
      if (!amount || !digits) return std::nullopt;
      return "$" + std::to_string(*amount) + "." + *digits + " " + word;
    }
    auto amount = words_to_i64(number_words);
    if (!amount) return std::nullopt;
    return "$" + std::to_string(*amount) + " " + word;
  }
  return std::nullopt;
}

std::optional<std::string> point_dollars(std::string_view s) {
  if (s.size() >= 8 && s.ends_with(" dollars") && contains(s, " point ")) {
    std::string_view rest = text::strip_suffix_all(s, " dollars");
    std::size_t at = rest.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view integer_words = rest.substr(0, at);
    std::string integer;
    if (!integer_words.empty()) {
      auto v = words_to_i64(integer_words);
      if (!v) return std::nullopt;
      integer = std::to_string(*v);
    }
    auto digits = parse_decimal_digits(rest.substr(at + 7));
    if (!digits) return std::nullopt;
    return "$" + integer + "." + *digits;
  }
  if (s.starts_with("point ") && s.ends_with(" dollars") && s.size() >= 14) {
    auto digits = parse_decimal_digits(s.substr(6, s.size() - 14));
    if (!digits) return std::nullopt;
    return "$." + *digits;
  }
  return std::nullopt;
}

std::optional<std::string> dollars_then_cents(std::string_view s) {
  static constexpr std::array<std::string_view, 3> kSeparators{" united states dollars and ", " dollar and ",
                                                               " dollars and "};
  for (auto sep : kSeparators) {
    std::size_t at = s.find(sep);
    if (at == std::string_view::npos) continue;
    std::string_view remainder = s.substr(at + sep.size());
    bool cents = remainder.size() > 5 && remainder.ends_with(" cents");
    bool cent = remainder.size() >= 5 && remainder.ends_with(" cent");
    if (!cents && !cent) continue;
    std::string_view cent_words = text::strip_suffix_all(text::strip_suffix_all(remainder, " cents"), " cent");
    return dollars_and_cents(s.substr(0, at), cent_words);
  }
  // "five dollars twenty cents", and "one dollar forty one cents" as one amount too.
  std::size_t at = s.find(" dollars ");
  std::size_t word = 9;
  if (at == std::string_view::npos) {
    at = s.find(" dollar ");
    word = 8;
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view remainder = s.substr(at + word);
  if (remainder.size() > 5 && s.ends_with(" cents"))
    return dollars_and_cents(s.substr(0, at), text::strip_suffix_all(remainder, " cents"));
  // "eight dollars one cent", as with "and" before the cents.
  if (remainder.size() >= 5 && s.ends_with(" cent"))
    return dollars_and_cents(s.substr(0, at), text::strip_suffix_all(remainder, " cent"));
  // "five dollars and twenty": the "and" joins the amounts, it is no part of the cents.
  if (remainder.starts_with("and ")) remainder.remove_prefix(4);
  auto cents = words_to_i64(remainder);
  if (!cents || *cents < 1 || *cents > 99) return std::nullopt;
  return dollars_and_cents(s.substr(0, at), remainder);
}

std::optional<std::string> whole_dollars(std::string_view s) {
  if (s == "one dollar") return "$1";
  std::string_view rest;
  if (s.ends_with(" dollar")) {
    rest = text::strip_suffix_all(s, " dollar");
  } else if (s.ends_with(" dollars")) {
    rest = text::strip_suffix_all(s, " dollars");
  } else {
    return std::nullopt;
  }
  auto amount = parse_money_number(rest);
  if (!amount) return std::nullopt;
  return "$" + std::to_string(*amount);
}

std::optional<std::string> cents_only(std::string_view s) {
  if (s == "one cent") return "$0.01";
  if (!s.ends_with(" cents")) return std::nullopt;
  auto cents = words_to_i64(text::strip_suffix_all(s, " cents"));
  if (!cents) return std::nullopt;
  return "$0." + num::two_digits(*cents);
}

}  // namespace

std::optional<std::string> parse_decimal_digits(std::string_view lower) {
  std::string digits;
  for (auto w : text::split_white_space(lower)) {
    auto d = cardinal::single_digit_char(w);
    if (!d) return std::nullopt;
    digits += *d;
  }
  return digits;
}

std::optional<std::int64_t> parse_money_number(std::string_view lower) {
  auto words = text::split_white_space(lower);
  if (words.size() >= 2) {
    // "fifteen hundred": the words before the final "hundred" times 100. With a scale word among
    // them ("two thousand five hundred") the plain reading below is the right one.
    if (words.back() == "hundred") {
      std::string before = text::join(words, 0, words.size() - 1);
      if (!has_scale_word(before)) {
        if (auto v = words_to_i64(before)) {
          std::int64_t r;
          if (!__builtin_mul_overflow(*v, 100, &r)) return r;
          return std::nullopt;
        }
      }
    }
    // "five fifty" is 550.
    if (auto h = cardinal::single_digit_char(words[0]); h && *h != '0' && words[0] != "o" && words[0] != "oh") {
      auto r = words_to_i64(text::join(words, 1));
      if (r && *r >= 10 && *r <= 99) return (*h - '0') * 100 + *r;
    }
  }
  return words_to_i64(lower);
}

bool could_open_an_amount(std::string_view w) { return w == "point" || cardinal::could_open_a_number(w); }

bool could_end_an_amount(std::string_view w) {
  return w == "cent" || w == "cents" || w == "won" || w == "yen" || w == "yuan";
}

bool might_read(std::string_view s) {
  return contains(s, "dollar") || contains(s, "cent") || s.ends_with(" won") || s.ends_with(" yen") ||
         s.ends_with(" yuan");
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view typed = text::trim(span);
  std::string lower = text::to_lower(typed);
  std::string_view s = lower;
  // Every form ends in a currency word or holds "dollar"/"cent"; nothing else can match.
  if (!contains(s, "dollar") && !contains(s, "cent") && !s.ends_with(" won") && !s.ends_with(" yen") &&
      !s.ends_with(" yuan"))
    return std::nullopt;
  if (s == "one dollars") return std::nullopt;
  if (auto r = large_currency(s)) return r;
  if (auto r = dollars_with_quantity(s, typed)) return r;
  if (auto r = point_dollars(s)) return r;
  if (auto r = dollars_then_cents(s)) return r;
  if (auto r = whole_dollars(s)) return r;
  if (auto r = cents_only(s)) return r;
  return std::nullopt;
}

}  // namespace text_processing::itn::en::money
