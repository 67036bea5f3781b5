// The StyleTTS2 symbol table and encoding.
#include <gtest/gtest.h>

#include "tts/styletts2/StyleTTS2TextCleaner.hpp"

namespace {

namespace TC = vocalith::StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

TEST(StyleTTS2TextCleaner, TableHas177SymbolsWithTheCombiningPairAsOne) {
    EXPECT_EQ(TC::vocabularySize(), 177);
    const auto& symbols = TC::symbols();
    ASSERT_EQ(symbols.size(), 177u);
    EXPECT_EQ(symbols[0], "$");
    EXPECT_EQ(TC::punctuation.size(), 28u);
    EXPECT_EQ(TC::ipaLetters.size(), 223u);
    // Spot checks through the whole table.
    const std::pair<int, const char*> spots[] = {
        {1, ";"}, {9, "\u2014"}, {16, " "}, {17, "A"}, {42, "Z"}, {43, "a"}, {68, "z"}, {69, "\u0251"},
        {83, "\u0259"}, {102, "\u026A"}, {112, "\u014B"}, {137, "\u2C71"}, {156, "\u02C8"}, {168, "\u02DE"},
        {173, "\u2198"}, {174, "'\u0329"}, {175, "'"}, {176, "\u1D7B"}};
    for (const auto& [id, symbol] : spots) EXPECT_EQ(symbols[id], symbol) << id;
    EXPECT_EQ(TC::dictionary().size(), 177u);
    for (std::size_t i = 0; i < symbols.size(); ++i) EXPECT_EQ(TC::dictionary().at(symbols[i]), static_cast<int>(i));
}

TEST(StyleTTS2TextCleaner, EncodesCharactersAndDropsTheRest) {
    struct Row {
        const char* text;
        bool pad;
        Ids ids;
    };
    const Row rows[] = {
        {"", true, {0}},
        {"", false, {}},
        {"h\u0259", true, {0, 50, 83}},
        {"\u0251\u0303", false, {}},           // alpha with a tilde is another character
        {"n\u0329", false, {}},                // so is n with the vertical line
        {"'", false, {175}},
        {"'\u0329", false, {174}},
        {"\u1D7B", false, {176}},
        {"a, 1, b", false, {43, 3, 16, 3, 16, 44}},  // the digit goes, its spaces stay
        {"a1\tb\n", false, {43, 44}},
        {"a b", false, {43, 16, 44}},
        {"c\u0327", false, {78}},              // canonically equal to the composed c cedilla
        {"\u00E7", false, {78}},
        {"h\u0259l\u02C8o\u028A", true, {0, 50, 83, 54, 156, 57, 135}},
    };
    for (const auto& row : rows) EXPECT_EQ(TC::encode(row.text, row.pad), row.ids) << row.text;
}

}  // namespace
