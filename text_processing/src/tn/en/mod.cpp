#include "tn/en/mod.hpp"

#include <array>

#include "tavro/Trim.hpp"
#include "text.hpp"

namespace text_processing::tn::en {

namespace {

constexpr std::array<std::string_view, 20> kOnes = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
  std::uint64_t value;
  std::string_view word;
};
constexpr std::array<Scale, 6> kScales = {{{1000000000000000000ULL, "quintillion"},
                                           {1000000000000000ULL, "quadrillion"},
                                           {1000000000000ULL, "trillion"},
                                           {1000000000ULL, "billion"},
                                           {1000000ULL, "million"},
                                           {1000ULL, "thousand"}}};

void append_word(std::string& out, std::string_view w) {
  if (w.empty()) return;
  if (!out.empty()) out += ' ';
  out += w;
}

std::string u128_digits(u128 n) {
  if (n == 0) return "0";
  std::string s;
  while (n != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return s;
}

}  // namespace

std::string_view ones_word(unsigned n) { return n < kOnes.size() ? kOnes[n] : std::string_view{}; }

std::string_view digit_word(char c) { return is_digit(c) ? kOnes[static_cast<unsigned>(c - '0')] : ""; }

std::string chunk_to_words(std::uint32_t n) {
  // The tables only cover one group; anything larger is read as a whole number instead of
  // indexing past them.
  if (n >= 2000) return number_to_words(n);
  std::string out;
  if (n >= 100) {
    append_word(out, kOnes[n / 100]);
    append_word(out, "hundred");
  }
  std::uint32_t r = n % 100;
  if (r >= 1 && r <= 19) {
    append_word(out, kOnes[r]);
  } else if (r >= 20) {
    append_word(out, kTens[r / 10]);
    if (r % 10 != 0) append_word(out, kOnes[r % 10]);
  }
  return out;
}

std::string number_to_words(std::int64_t n) {
  if (n == 0) return "zero";
  std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out = n < 0 ? "minus" : "";
  for (const auto& s : kScales) {
    if (m >= s.value) {
      append_word(out, chunk_to_words(static_cast<std::uint32_t>(m / s.value)));
      append_word(out, s.word);
      m %= s.value;
    }
  }
  if (m != 0) append_word(out, chunk_to_words(static_cast<std::uint32_t>(m)));
  return out;
}

std::string number_to_words_and(u128 n) {
  if (n == 0) return "zero";
  static const u128 kLimit = static_cast<u128>(2000) * 1000000000000000000ULL;
  if (n >= kLimit) return spell_digits(u128_digits(n));
  std::string out;
  for (const auto& s : kScales) {
    if (n >= s.value) {
      append_word(out, chunk_to_words(static_cast<std::uint32_t>(n / s.value)));
      append_word(out, s.word);
      n %= s.value;
    }
  }
  auto m = static_cast<std::uint32_t>(n);
  if (m != 0) {
    if (m < 100) {
      append_word(out, chunk_to_words(m));
    } else if (m % 100 == 0) {
      append_word(out, kOnes[m / 100]);
      append_word(out, "hundred");
    } else {
      append_word(out, kOnes[m / 100]);
      append_word(out, "hundred and");
      append_word(out, chunk_to_words(m % 100));
    }
  }
  return out;
}

std::string spell_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_digit(c)) append_word(out, digit_word(c));
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool all_letters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_letter(c)) return false;
  }
  return true;
}

std::optional<u128> parse_u128(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  const u128 max = ~static_cast<u128>(0);
  u128 v = 0;
  for (char c : digits) {
    auto d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> parse_i64(std::string_view digits) {
  auto v = parse_u128(digits);
  if (!v || *v > static_cast<u128>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  auto v = parse_u128(digits);
  if (!v || *v > static_cast<u128>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> parse_signed_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto v = parse_u128(text);
  if (!v) return std::nullopt;
  if (negative) {
    if (*v > static_cast<u128>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*v));
  }
  if (*v > static_cast<u128>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::string remove_char(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (char x : s) {
    if (x != c) out += x;
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(s);
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

std::string_view trim_end(std::string_view s) { return tavro::trimmedEnd(s); }

Dash find_dash(std::string_view s) {
  Dash d{s.find('-'), 1};
  if (const std::size_t en = s.find("\u2013"); en < d.at) d = {en, 3};
  return d;
}

}  // namespace text_processing::tn::en
