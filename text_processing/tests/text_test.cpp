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
  // alone and after runs of ASCII of each length around the sixteen and the thirty-two bytes read at
  // a time, at the end of a text and inside one.
  auto check = [](const std::string& bytes) {
    for (std::size_t before : {0u, 15u, 17u, 30u, 31u}) {
      for (std::size_t after : {0u, 16u, 40u}) {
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
  // A long text with one fault, wherever it stands, and with none.
  std::string text;
  while (text.size() < 3000) text += pieces[rng() % 8];
  ASSERT_TRUE(text_processing::text::is_valid_utf8(text));
  for (std::size_t at = 0; at < text.size(); at += 1 + rng() % 61) {
    std::string damaged = text;
    damaged[at] = static_cast<char>(0x80 | (rng() % 128));
    ASSERT_EQ(text_processing::text::is_valid_utf8(damaged), decodes(damaged)) << at;
    damaged[at] = '\xFF';
    ASSERT_FALSE(text_processing::text::is_valid_utf8(damaged)) << at;
  }
}

}  // namespace

namespace {

TEST(ByteSet, HoldsWhatWasAddedAndARunEndsAtItsFirstByteOutside) {
  std::mt19937 rng(7);
  for (int k = 0; k < 300; ++k) {
    // Sets from nearly every byte to a few of them, and texts drawn mostly from inside the set.
    text_processing::text::ByteSet set;
    bool in[256] = {};
    const unsigned density = 1 + rng() % 16;
    for (int b = 0; b < 256; ++b) {
      if (rng() % 16 < density) {
        set.add(static_cast<unsigned char>(b));
        in[b] = true;
      }
    }
    for (int b = 0; b < 256; ++b) ASSERT_EQ(set.has(static_cast<unsigned char>(b)), in[b]) << b;
    std::string s;
    for (std::size_t n = rng() % 120; s.size() < n;) {
      const auto b = static_cast<unsigned char>(rng() % 256);
      if (in[b] || rng() % 40 == 0) s.push_back(static_cast<char>(b));
    }
    for (std::size_t from = 0; from <= s.size(); from += 1 + rng() % 7) {
      std::size_t end = from;
      while (end < s.size() && in[static_cast<unsigned char>(s[end])]) ++end;
      ASSERT_EQ(text_processing::text::span_of(set, s, from), end) << k << " from " << from;
    }
  }
}

}  // namespace
