#include "tavro/Trim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tavro/Utf8.hpp"

namespace {

using tavro::trimmedAscii;
using tavro::trimmedHorizontalSpace;
using tavro::trimmedWhiteSpace;

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

TEST(Trim, EachFormDropsItsOwnSetAtBothEndsOnly) {
    struct Case {
        std::string in, white, horizontal;
    };
    const Case cases[] = {
        {" \t show \r\n", "show", "show \r\n"},
        {"\xC2\xA0show\xC2\xA0", "show", "show"},                                     // no-break space
        {"\xE3\x80\x80\xE2\x80\xA8show\xE2\x80\x83", "show", "\xE2\x80\xA8show"},     // ideographic, line separator, em
        {"\xC2\x85toast a b\xE2\x81\x9F", "toast a b", "\xC2\x85toast a b"},           // next line, medium math space
        {"\xE1\x9A\x80x\xE2\x80\xAF", "x", "x"},                                       // ogham, narrow no-break
        {"\xE2\x80\x8A\xE2\x80\x80x\xE2\x80\xA9", "x", "x\xE2\x80\xA9"},               // hair, en quad; para. separator
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},                          // inside stays
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},                 // zero width space is no space
        {"x\xC2", "x\xC2", "x\xC2"},                                                   // a broken tail is no space
        {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},
        {"\xA0x", "\xA0x", "\xA0x"},                                                   // a stray continuation byte
        {"\x80\x80 ", "\x80\x80", "\x80\x80"},
        {" \xC2\xA0 ", "", ""},
        {"\n\r\v\f", "", "\n\r\v\f"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedWhiteSpace(c.in), c.white) << c.in;
        EXPECT_EQ(trimmedHorizontalSpace(c.in), c.horizontal) << c.in;
    }
}

// Every code point, alone and between letters: it is trimmed exactly when it has the property.
TEST(Trim, EveryCodePointIsTrimmedExactlyWhenItIsWhiteSpace) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string one;
        tavro::utf8::append(one, c);
        const bool white = tavro::utf8::isWhiteSpace(c);
        const bool horizontal = white && !isLineBreak(c);
        ASSERT_EQ(trimmedWhiteSpace(one).empty(), white) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(trimmedHorizontalSpace(one).empty(), horizontal) << std::hex << static_cast<std::uint32_t>(c);
        const std::string framed = "a" + one + one + "b";
        ASSERT_EQ(trimmedWhiteSpace(framed), framed) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(trimmedWhiteSpace(one + "a" + one), white ? "a" : one + "a" + one) << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Against a reader that decodes scalar by scalar, over random bytes near the space sequences: the
// byte matcher finds the same ends, also among ill-formed bytes.
TEST(Trim, AgreesWithDecodingOverRandomBytes) {
    const auto byDecoding = [](std::string_view text) {
        std::size_t begin = 0, end = 0;
        bool leading = true;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = tavro::utf8::decodeAt(text, i);
            const bool space = c != tavro::utf8::kReplacement && tavro::utf8::isWhiteSpace(c);
            if (leading && space) begin = i;
            if (!space) {
                leading = false;
                end = i;
            }
        }
        return leading ? std::string_view() : text.substr(begin, end - begin);
    };
    const unsigned char alphabet[] = {' ', '\t', '\n', 'a', 0xC2, 0x85, 0xA0, 0xE1, 0x9A, 0x80,
                                      0xE2, 0x81, 0x9F, 0xA8, 0xAF, 0xE3, 0xBF, 0xF0, 0x90};
    std::mt19937 rng(7);
    for (int round = 0; round < 200000; ++round) {
        std::string text(rng() % 9, '\0');
        for (auto& b : text) b = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        ASSERT_EQ(trimmedWhiteSpace(text), byDecoding(text)) << ::testing::PrintToString(text);
    }
}

TEST(Trim, TheAsciiFormTrimsTheNamedBytesOnly) {
    EXPECT_EQ(trimmedAscii(" \t\v\f\r\nx y\n "), "x y");
    EXPECT_EQ(trimmedAscii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII
    EXPECT_EQ(trimmedAscii(" \t\r\n"), "");
    EXPECT_EQ(trimmedAscii(" \tx\r\n", " \t"), "x\r\n");
    EXPECT_EQ(trimmedAscii("\f x \v", " \t\r\n"), "\f x \v");
    EXPECT_EQ(trimmedAscii("", " "), "");
}

// The views point into the text given, so callers may measure where the kept part begins.
TEST(Trim, TheResultIsAViewOfTheInput) {
    const std::string text = "\xE2\x80\x83 word \t";
    EXPECT_EQ(trimmedWhiteSpace(text).data(), text.data() + 4);
    EXPECT_EQ(tavro::trimmedStart(text).data(), text.data() + 4);
    EXPECT_EQ(tavro::trimmedEnd(text), "\xE2\x80\x83 word");
    static_assert(trimmedWhiteSpace("\t x \n") == "x");
    const std::string blank = " \t ";
    EXPECT_EQ(trimmedAscii(blank, " \t").data(), blank.data() + blank.size());
    EXPECT_EQ(trimmedAscii(text, " \t").data(), text.data());
}

}  // namespace
