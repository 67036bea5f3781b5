#include "num.hpp"

namespace text_processing::num {

std::optional<i128> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  i128 value = 0;
  for (char character : digits) {
    if (character < '0' || character > '9') return std::nullopt;
    auto product = mul(value, 10);
    if (!product) return std::nullopt;
    auto sum = add(*product, character - '0');
    if (!sum) return std::nullopt;
    value = *sum;
  }
  return value;
}

std::string to_string(i128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Work on the negative side so the smallest value needs no special case.
  i128 x = negative ? v : -v;
  char buf[48];
  int pos = sizeof(buf);
  while (x != 0) {
    int digit = static_cast<int>(-(x % 10));
    buf[--pos] = static_cast<char>('0' + digit);
    x /= 10;
  }
  if (negative) buf[--pos] = '-';
  return std::string(buf + pos, sizeof(buf) - pos);
}

std::string two_digits(std::int64_t v) {
  std::string s = to_string(v);
  if (v >= 0 && s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

}  // namespace text_processing::num
