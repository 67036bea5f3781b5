#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "spoken_tables.hpp"
#include "textnorm/GrammarTextNormalizer.hpp"
#include "tts/textfront/EnglishInitialisms.hpp"
#include "tts/textfront/EnglishTextNormalizer.hpp"

using vocalith::EnglishTextNormalizer;

namespace {
struct Case {
    std::string input, expected;
};
}  // namespace

TEST(EnglishTextNormalizer, RuleChain) {
    for (const auto& [input, expected] : std::vector<Case>{
             // meridiem times
             {"Meet at 3:30 PM.", "Meet at three thirty p m."},
             {"10:05pm", "ten oh five p m"},
             {"12:00 a.m. sharp", "twelve o'clock a m sharp"},
             {"at 9:15 A.M", "at nine fifteen a m"},
             {"10:30", "10:30"},  // no meridiem, and the separator guards keep the digits
             {"03:30 pm", "03:30 pm"},
             {"3:30 PMX", "3:30 PMX"},
             // decades
             {"the 1980s", "the nineteen eighties"},
             {"the '90s", "the nineties"},
             {"2000s", "two thousands"},
             {"1900s", "nineteen hundreds"},
             {"1985s", "1985s"},
             {"00s", "00s"},
             {"the 60s.", "the sixties."},
             // decimals
             {"pi is 3.14", "pi is three point one four"},
             {"3.5.1", "3.5.1"},
             {"1,000", "1,000"},
             {"0.05", "zero point zero five"},
             // ordinals
             {"21st", "twenty first"},
             {"112th", "one hundred twelfth"},
             {"the 3rd and 11th", "the third and eleventh"},
             {"22th", "22th"},
             {"1ST", "1ST"},
             {"2nds", "2nds"},
             // leading zeros
             {"agent 007", "agent zero zero seven"},
             {"05", "zero five"},
             // years
             {"in 1984", "in nineteen eighty four"},
             {"2005", "two thousand five"},
             {"2024", "twenty twenty four"},
             {"1900", "nineteen hundred"},
             {"1000", "ten hundred"},
             {"2100", "two thousand one hundred"},
             {"999", "nine hundred ninety nine"},
             // cardinals
             {"42 cats", "forty two cats"},
             {"0", "zero"},
             {"99999999999999999999", "99999999999999999999"},
             {"1000000000000000000", "1000000000000000000"},  // spelled as digits: declined
             {"abc123", "abc123"},
             {"x-5", "x-five"},
             {"", ""},
             {"no numbers here", "no numbers here"},
             {"\u0663 arabic-indic digit", "\u0663 arabic-indic digit"},
         })
        EXPECT_EQ(EnglishTextNormalizer::normalize(input), expected) << input;
}

TEST(EnglishTextNormalizer, ATextOfManyNumbersIsReadNumberByNumber) {
    std::string text, expected;
    for (int i = 0; i < 4'000; ++i) {
        text += "Call 5 now, 12 more in the 1980s at 3:30 PM. ";
        expected += "Call five now, twelve more in the nineteen eighties at three thirty p m. ";
    }
    EXPECT_EQ(EnglishTextNormalizer::normalize(text), expected);
}

TEST(EnglishTextNormalizer, FrontendReadsWhatTheGrammarLeftWithItsOwnRules) {
    using vocalith::GrammarTextNormalizer;
    int grammarResults = 0;
    for (const std::string input : {"Meet at 3:30 PM.", "I have 42 cats", "the 1980s", "Version 3.5.1 is out", "",
                                    "no numbers here", "Agent 007 met Dr. Patel"}) {
        const std::string grammar = GrammarTextNormalizer::normalize(input, GrammarTextNormalizer::Language::english);
        grammarResults += grammar != input;
        EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(input), EnglishTextNormalizer::normalize(grammar))
            << input << " (grammar: " << grammar << ")";
    }
    EXPECT_GT(grammarResults, 0);  // the grammar tier is reached
    // The grammar reads the title and leaves the number with a leading zero, which the rules spell.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("Agent 007 met Dr. Patel at 5 pm."),
              "Agent zero zero seven met doctor Patel at five PM.");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("Dr. Patel has 3 cats."), "doctor Patel has three cats.");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(""), "");
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("no numbers here"), "no numbers here");
}

TEST(EnglishTextNormalizer, FrontendKeepsTextAfterANul) {
    const std::string input = std::string("I have 42 cats") + '\0' + "and 7 dogs";
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(input),
              std::string("I have forty two cats") + '\0' + "and seven dogs");
}

// Many texts read at once come back as each reads alone, whether they go to the grammar together
// (short, one line each) or on their own: edges of white space, line breaks, a NUL, texts near the
// length the grammar reads as one piece, and a clock time left as written before a line that could
// end it.
TEST(EnglishTextNormalizer, FrontendReadsManyTextsAsEachAlone) {
    auto each = [](const std::vector<std::string>& texts) {
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        const std::vector<std::string> read = EnglishTextNormalizer::normalizeEachForFrontend(views);
        ASSERT_EQ(read.size(), texts.size());
        for (std::size_t k = 0; k < texts.size(); ++k)
            EXPECT_EQ(read[k], EnglishTextNormalizer::normalizeForFrontend(texts[k]))
                << "text " << k << ": " << texts[k];
    };
    std::string nearBound = "It";
    while (nearBound.size() < 190) nearBound += " was";
    nearBound += " at 5";
    std::string pastBound = nearBound;
    while (pastBound.size() < 300) pastBound += " and 6";
    const std::vector<std::string> texts{
        "Louis XIV",
        "Chapter XII",
        "Prof. Adams",
        "No. 5",
        "pp. 112-118",
        "Meet at 3:30 PM.",
        "I have 42 cats",
        "Louis XIV",
        "#1:30",
        "am I late",
        "",
        " Louis XIV",
        "Louis XIV ",
        "No.\n5",
        std::string("No. 5\0 6", 8),
        "\u00A0No. 5",
        "No. 5\u2028",
        "caf\u00E9 5",
        "The XIX century",
        "no numbers here",
        "x-5",
        "$5.50",
        nearBound,
        "7 items",
        pastBound,
        "1990\u20132000",
        "Agent 007",
    };
    each(texts);
    each({"Louis XIV"});
    each({});
    // Invalid UTF-8 in one of them: the grammar gives nothing for the whole, something for the rest.
    std::vector<std::string> withBad = texts;
    withBad.insert(withBad.begin() + 3, "bad \xFF 5");
    each(withBad);
}

// The library's English written-to-spoken tables: the front end says what the grammar says.
TEST(EnglishTextNormalizer, FrontendReadsTheSpokenTablesAsTheGrammar) {
    for (const auto& cls : tp_test::english_spoken_classes())
        for (const auto& row : cls.rows)
            EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(row.written), row.grammar)
                << cls.name << ": " << row.written;
}

TEST(EnglishInitialisms, MembershipIsExact) {
    const auto& set = vocalith::EnglishInitialisms::letterNameOverrides;
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.count("AI"));
    EXPECT_TRUE(set.count("US"));
    EXPECT_FALSE(set.count("ai"));
    EXPECT_FALSE(set.count("us"));
    EXPECT_FALSE(set.count("Us"));
}
