#include "tavro/Base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tavro::Base64Form;
using tavro::decodeBase64;

std::optional<std::string> text(std::string_view in, Base64Form form) {
    const auto bytes = decodeBase64(in, form);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, BothFormsReadTheWholeAlphabetAndItsPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"aGk=", "hi"},         {"aA==", "h"},     {"aGVs", "hel"},
        {"aGVsbG8=", "hello"}, {"+/8=", "\xFB\xFF"}, {"AAAAQA==", std::string("\0\0\0@", 4)},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(text(in, Base64Form::strict), want) << in;
        EXPECT_EQ(text(in, Base64Form::lenient), want) << in;
    }
}

// What each form refuses; the lenient one takes wrapped and unpadded text.
TEST(Base64, TheFormsDifferOnlyInWhatSurroundsTheSymbols) {
    struct Case {
        const char* in;
        std::optional<std::string> strict, lenient;
    };
    const Case cases[] = {
        {"aGk", std::nullopt, "hi"},                  // no padding
        {"a Gk=", std::nullopt, "hi"},                // a space inside
        {"aGVs\nbG8=\n", std::nullopt, "hello"},      // wrapped lines
        {"aA===", std::nullopt, "h"},                 // padding past the group
        {"aA====", std::nullopt, "h"},
        {"aGk=aGk=", std::nullopt, std::nullopt},     // data after the padding
        {"aG=k", std::nullopt, std::nullopt},
        {"a===", std::nullopt, std::nullopt},         // a lone symbol holds no byte
        {"a", std::nullopt, std::nullopt},
        {"====", std::nullopt, ""},
        {"aGk-", std::nullopt, "hi"},                 // not the URL alphabet: skipped or refused
        {"aGk\xC3\xA9", std::nullopt, "hi"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.in, Base64Form::strict), c.strict) << c.in;
        EXPECT_EQ(text(c.in, Base64Form::lenient), c.lenient) << c.in;
    }
}

TEST(Base64, EveryByteValueComesBack) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The 256 bytes 0..255, written by a standard encoder.
    const std::string encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN"
        "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqb"
        "nJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp"
        "6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    EXPECT_EQ(decodeBase64(encoded), all);
    EXPECT_EQ(decodeBase64(encoded, Base64Form::lenient), all);
}

}  // namespace
