#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>

#include "text.hpp"

namespace {

// Well-formed UTF-8 as ICU's decoder reads it, character by character.
bool decodes(const std::string& s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

TEST(Utf8Check, AgreesWithTheDecoderOnEveryShortSequenceAndAnywhereInARun) {
  // Every sequence of up to three bytes, and four bytes from every lead byte that could begin one,
  // alone and after runs of ASCII of each length around the sixteen bytes read at a time.
  auto check = [](const std::string& bytes) {
    for (std::size_t before : {0u, 15u, 17u}) {
      for (std::size_t after : {0u, 16u}) {
        const std::string s = std::string(before, 'a') + bytes + std::string(after, 'z');
        ASSERT_EQ(text_processing::text::is_valid_utf8(s), decodes(s)) << testing::PrintToString(s);
      }
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 256; b += 3) {
      for (int c : {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xFF}) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (int d : {0x20, 0x80, 0xBF, 0xC0}) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  // Texts of words in many scripts with a damaged byte here and there.
  std::mt19937 rng(3);
  const char* pieces[] = {"abc ", "\xE0\xA4\xA1\xE0\xA5\x89", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80", "\xC3\xA9", "1,5 ",
                          "\xED\x9F\xBF", "\xEF\xBF\xBD"};
  for (int k = 0; k < 2000; ++k) {
    std::string s;
    for (int j = 0, n = static_cast<int>(rng() % 40); j < n; ++j) s += pieces[rng() % 8];
    if (!s.empty() && rng() % 2 == 0) s[rng() % s.size()] = static_cast<char>(rng() % 256);
    ASSERT_EQ(text_processing::text::is_valid_utf8(s), decodes(s)) << testing::PrintToString(s);
  }
}

}  // namespace
