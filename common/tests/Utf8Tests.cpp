// UTF-8 repair and Unicode white space on the kinds of damage outside text brings: stray
// continuation bytes, truncated sequences, overlong forms, surrogates and values past U+10FFFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tavro/Utf8.hpp"

using namespace tavro::utf8;

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\x80\x80", R + R},                      // stray continuation bytes, one each
        {"x\xE2\x82", "x" + R},                   // a truncated sequence is one subpart
        {"\xE2\x82" "a", R + "a"},
        {"\xC0\xAF", R + R},                      // overlong
        {"\xED\xA0\x80", R + R + R},              // an encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},      // past U+10FFFF
        {"\xF0\x9F\x8E", R},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(repaired(in), want) << in;
        EXPECT_TRUE(isValid(repaired(in)));
        EXPECT_EQ(isValid(in), in == want) << in;
    }
    EXPECT_EQ(firstInvalid("ab\xED\xA0\x80"), 2u);
    EXPECT_EQ(firstInvalid("ok"), std::nullopt);
    for (const char32_t c : {U'a', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xD800}, char32_t{0xFFFF},
                             char32_t{0x10000}, char32_t{0x10FFFF}, char32_t{0x110000}}) {
        std::string written;
        append(written, c);
        EXPECT_EQ(utf8Length(c), written.size()) << static_cast<std::uint32_t>(c);
    }
    EXPECT_TRUE(isAscii("plain \x7F"));
    EXPECT_FALSE(isAscii("caf\xC3\xA9"));
    EXPECT_FALSE(isAscii("\x80"));
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4\xFF";
    std::u32string got;
    for (std::size_t i = 0; i < text.size();) got += decodeAt(text, i);
    EXPECT_EQ(got, (std::u32string{U'a', 0xE9, 0x20AC, 0x1F3A4, kReplacement}));
    std::string back;
    for (char32_t c : got) append(back, c);
    EXPECT_EQ(back, repaired(text));
    std::string bad;
    append(bad, 0xD800);
    append(bad, 0x110000);
    EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(scalarCount(text), got.size());
    EXPECT_EQ(scalarCount("\xE2\x82" "a\x80\x80"), 4u);  // one truncated subpart, a, two strays
}

TEST(Utf8, Utf16RoundTripsValidTextAndRepairsTheRest) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4";
    const std::u16string wide = toUtf16(text);
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83C, 0xDFA4}));
    EXPECT_EQ(fromUtf16(wide), text);
    // Broken UTF-8 becomes one U+FFFD per subpart; lone surrogates, at either edge or inside, too.
    EXPECT_EQ(toUtf16("x\xE2\x82" "y\xFF"), (std::u16string{u'x', 0xFFFD, u'y', 0xFFFD}));
    EXPECT_EQ(fromUtf16(std::u16string{0xDFA4, u'a', 0xD83C}), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
    EXPECT_EQ(fromUtf16(std::u16string{0xD83C, 0xD83C, 0xDFA4}), "\xEF\xBF\xBD\xF0\x9F\x8E\xA4");
}

TEST(Utf8, CodePointsOneByOneInUtf16AndUtf32) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4\xEF\xBF\xBF";
    const std::u32string points{U'a', 0xE9, 0x20AC, 0x1F3A4, 0xFFFF};
    EXPECT_EQ(toUtf32(text), points);
    EXPECT_EQ(fromUtf32(points), text);
    EXPECT_EQ(toUtf32("x\xE2\x82" "y\xF0\x9F\x8E"), (std::u32string{U'x', kReplacement, U'y', kReplacement}));
    EXPECT_EQ(fromUtf32(std::u32string{0xDC00, U'b', 0x110000}), "\xEF\xBF\xBD" "b\xEF\xBF\xBD");

    std::u16string wide;
    std::size_t units = 0;
    for (char32_t c : points) {
        append(wide, c);
        units += utf16Length(c);
    }
    EXPECT_EQ(wide, toUtf16(text));
    EXPECT_EQ(units, wide.size());
    std::u32string back;
    for (std::size_t i = 0; i < wide.size();) back += decodeAt(std::u16string_view(wide), i);
    EXPECT_EQ(back, points);
    // Lone surrogates read as one U+FFFD each, and none is ever written.
    const std::u16string broken{0xDFA4, u'a', 0xD83C, 0xD83C, 0xDFA4, 0xD800};
    back.clear();
    for (std::size_t i = 0; i < broken.size();) back += decodeAt(std::u16string_view(broken), i);
    EXPECT_EQ(back, (std::u32string{kReplacement, U'a', kReplacement, 0x1F3A4, kReplacement}));
    std::u16string bad;
    for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        append(bad, c);
        EXPECT_EQ(utf16Length(c), 1u);
    }
    EXPECT_EQ(bad, (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

