// Whole-number helpers shared by the rule classes: 128-bit values with checked arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::num {

__extension__ typedef __int128 i128;

inline constexpr i128 pow10(int n) {
  i128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// Checked arithmetic: nothing when the result leaves the 128-bit range.
inline std::optional<i128> add(i128 a, i128 b) {
  i128 r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<i128> mul(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The value as a signed 64-bit number, or nothing when it does not fit.
inline std::optional<std::int64_t> to_i64(i128 v) {
  if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// A run of ASCII digits read as a decimal number (leading zeros allowed), or nothing.
std::optional<i128> parse_digits(std::string_view digits);

// Plain decimal, a leading "-" for negative values, no separators.
std::string to_string(i128 v);

// Decimal padded on the left with zeros to at least two digits (5 -> "05").
std::string two_digits(std::int64_t v);

}  // namespace text_processing::num
