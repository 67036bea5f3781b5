// Supertonic-3 text chunking, normalization and character ids.
#include <gtest/gtest.h>

#include <numeric>

#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3TextChunker.hpp"
#include "tts/supertonic3/Supertonic3UnicodeProcessor.hpp"

namespace {

using namespace vocalith;
using Strings = std::vector<std::string>;

TEST(Supertonic3TextChunker, CutsAtParagraphSentenceCommaAndWordBoundaries) {
    struct Row {
        std::string text;
        std::int64_t maxLen;
        Strings chunks;
    };
    const Row rows[] = {
        {"  \n \n  ", 70, {}},
        {"Hi.", 70, {"Hi."}},
        {"One.\n\nTwo.", 70, {"One.", "Two."}},                      // paragraphs are never merged
        {"One.\n  \t\n\n  Two.\n\n", 70, {"One.", "Two."}},
        {"Dr. Smith arrived. He sat.", 20, {"Dr. Smith arrived.", "He sat."}},
        {"Wait!Go now, please wait", 10, {"Wait!Go", "now", "please", "wait"}},  // no break without white space
        {"Wait! Go there now.", 10, {"Wait!", "Go there", "now."}},
        {"aaaa bbbb cccc", 10, {"aaaa bbbb", "cccc"}},
        {"a bb supercalifragilistic c", 10, {"a bb", "supercalifragilistic", "c"}},
        {"alpha beta, gamma delta, eps", 12, {"alpha beta", "gamma delta", "eps"}},
        {"ab, cd, ef, gh", 10, {"ab, cd, ef", "gh"}},
        {"Short one. A second sentence here. Third.", 20, {"Short one.", "A second sentence", "here.", "Third."}},  // a long sentence closes its own chunks
        {"e.g. this. And i.e. that.", 12, {"e.g. this.", "And i.e.", "that."}},
        {"A Ph.D. and Mrs. Jones left. Ok.", 28, {"A Ph.D. and Mrs. Jones left.", "Ok."}},
        {"Mr.  Dr. \u00A0 St. x. y", 9, {"Mr. Dr.", "St. x.", "y"}},  // blanks before a mark do not hide it
    };
    for (const auto& row : rows) EXPECT_EQ(Supertonic3TextChunker::chunk(row.text, row.maxLen), row.chunks) << row.text;
}

TEST(Supertonic3TextChunker, AMillionAbbreviationsAreOneSentence) {
    // Each "Dr." leaves the sentence open; the sentence ends where one is no abbreviation.
    std::string first;
    for (int i = 0; i < 1'000'000; ++i) first += "Dr. ";
    first += "Who.";
    const std::string text = first + " Next one.";
    EXPECT_EQ(Supertonic3TextChunker::chunk(text, static_cast<std::int64_t>(text.size()) - 1),
              (Strings{first, "Next one."}));
}

TEST(Supertonic3TextChunker, CountsUserPerceivedCharactersAndBreaksOnlyAtAsciiMarks) {
    // Five characters of two scalars each fit a limit of 5.
    const std::string accented = "e\u0301e\u0301e\u0301e\u0301e\u0301";
    EXPECT_EQ(Supertonic3TextChunker::chunk(accented, 5), Strings{accented});
    std::string cjk;
    for (int i = 0; i < 6; ++i) cjk += "\u6587\u7AE0\u3067\u3059\u3001\u3053\u308C\u3067\u3059\u3002";
    const auto chunks = Supertonic3TextChunker::chunk(cjk, 57);
    EXPECT_EQ(chunks, Strings{cjk});  // 60 characters, no break found at any level
}

TEST(Supertonic3UnicodeProcessor, NormalizesAndTags) {
    const std::pair<std::string, std::string> rows[] = {
        {"Hello world", "<en>Hello world.</en>"},
        {"\u201CQuoted\u201D", "<en>\"Quoted\"</en>"},               // curly quotes, no full stop after one
        {"x  , y", "<en>x , y.</en>"},                                // the space rule runs once, before folding
        {"a_b [c] d|e/f#g \u2192 h", "<en>a b c d e f g h.</en>"},
        {"Mail me@home", "<en>Mail me at home.</en>"},
        {"Fruit, e.g., apples", "<en>Fruit, for example, apples.</en>"},
        {"Hi !!", "<en>Hi!!</en>"},
        {"It''s \"\"\"fine\"", "<en>It's \"fine\"</en>"},
        {"smile \U0001F600 \u2665 now", "<en>smile now.</en>"},
        {"  lots\n\tof   space  ", "<en>lots of space.</en>"},
        {"\uFB01ne \u2013 ok", "<en>fine - ok.</en>"},                // compatibility decomposition, dash
        {"done?", "<en>done?</en>"},
        {"\uC548", "<ko>\u110B\u1161\u11AB.</ko>"},                   // Hangul decomposes into jamo
    };
    for (const auto& [in, out] : rows) {
        const std::string lang = out.substr(1, 2);
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(in, lang), out) << in;
    }
}

TEST(Supertonic3UnicodeProcessor, LongRunsOfMarksKeepTheirMeaning) {
    // A blank before each of two and a half million stops, and five million quotes in one run:
    // sizes at which a replacement in place per mark would not end in the test's time.
    std::string stops, spaced, quotes(5'000'000, '"');
    for (int i = 0; i < 2'500'000; ++i) spaced += ". ", stops += ".";
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(spaced, "en"), "<en>" + stops + "</en>");
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a" + quotes + "b\"\"", "en"), "<en>a\"b\"</en>");
    std::string underscores;
    for (int i = 0; i < 50'000; ++i) underscores += "x_";
    std::string words;
    for (int i = 0; i < 50'000; ++i) words += i ? " x" : "x";
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(underscores, "en"), "<en>" + words + ".</en>");
}

TEST(Supertonic3UnicodeProcessor, EncodesIdsAndMasksOfFixedLength) {
    Supertonic3UnicodeProcessor p;
    p.indexer.resize(128);
    std::iota(p.indexer.begin(), p.indexer.end(), 1000);
    p.indexer['a'] = -5;  // used as it stands

    const auto e = p.encode({"a\u00E9"}, {"en"});  // "<en>a" + e + U+0301 + ".</en>"
    ASSERT_EQ(e.ids.size(), 1u);
    ASSERT_EQ(e.ids[0].size(), 128u);
    const std::vector<std::int64_t> head{1000 + '<', 1000 + 'e', 1000 + 'n', 1000 + '>', -5, 1000 + 'e', -1, 1000 + '.'};
    EXPECT_EQ(std::vector<std::int64_t>(e.ids[0].begin(), e.ids[0].begin() + 8), head);
    EXPECT_EQ(e.ids[0][13], 0);
    ASSERT_EQ(e.mask.size(), 1u);
    ASSERT_EQ(e.mask[0].size(), 1u);
    ASSERT_EQ(e.mask[0][0].size(), 128u);
    EXPECT_EQ(e.mask[0][0][12], 1.0f);  // 13 scalars
    EXPECT_EQ(e.mask[0][0][13], 0.0f);

    // Longer than 128 scalars: cut, closing tag included; the mask is all ones.
    const auto longer = p.encode({std::string(200, 'b'), "x"}, {"en", "de"});
    ASSERT_EQ(longer.ids.size(), 2u);
    EXPECT_EQ(longer.ids[0][127], 1000 + 'b');
    EXPECT_EQ(longer.mask[0][0], std::vector<float>(128, 1.0f));
    EXPECT_EQ(longer.ids[1][1], 1000 + 'd');

    try {
        p.encode({"ok", "hello"}, {"en", "EN"});
        ADD_FAILURE();
    } catch (const Supertonic3Error& err) {
        EXPECT_EQ(err.errorCase(), Supertonic3Error::Case::unsupportedLanguage);
        EXPECT_EQ(std::string(err.what()).rfind("Supertonic3 unsupported language 'EN'.", 0), 0u);
    }
    try {
        p.encode({"\U0001F600\U0001F680"}, {"en"});
        ADD_FAILURE();
    } catch (const Supertonic3Error& err) {
        EXPECT_EQ(err.errorCase(), Supertonic3Error::Case::emptyText);
    }

    // 57 Hangul syllables reach far beyond 128 scalars once decomposed.
    std::string korean;
    for (int i = 0; i < 57; ++i) korean += "\uD55C";
    const auto ko = p.encode({korean}, {"ko"});
    EXPECT_EQ(ko.mask[0][0], std::vector<float>(128, 1.0f));
    EXPECT_EQ(ko.ids[0][4], -1);  // jamo lie beyond this small table

    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({2, 9}, 3),
              (std::vector<std::vector<std::vector<float>>>{{{1, 1, 0}}, {{1, 1, 1}}}));
}

}  // namespace
