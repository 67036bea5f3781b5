#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "asr/Language.hpp"
#include "asr/PieceText.hpp"
#include "asr/SequenceMatcher.hpp"
#include "asr/TokenLanguageFilter.hpp"
#include "asr/TokenText.hpp"
#include "asr/Tokenizer.hpp"
#include "tavro/Trim.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

namespace {
const std::string mark = "\u2581";

std::filesystem::path writeFile(const tavro::testsupport::TempDir& dir, const std::string& name,
                                const std::string& text) {
    std::filesystem::path path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}
// Pieces that try the text's seams: marks and multi-byte spaces split across pieces, white space
// of several kinds, bytes that are no UTF-8; ids 22 and 23 are not in it.
Vocabulary awkwardPieces() {
    return {{0, mark + "hel"}, {1, "lo"},       {2, mark},         {3, " "},          {4, "\t"},       {5, "\xE2"},
            {6, "\x96\x81"}, {7, "\xE2\x96"}, {8, "\x81x"},     {9, "\xC2"},       {10, "\xA0"},    {11, "\n"},
            {12, ""},          {13, "\u3000"}, {14, "\xE3\x80"}, {15, "\xF0\x9F"}, {16, "\x98\x80"}, {17, "\xFF"},
            {18, "a" + mark + mark + "b"}, {19, "\xE2\x96\x81\xE2"}, {20, "\xF0\x9F\x98"}, {21, "\x80"}};
}

}  // namespace

TEST(TokenizerTest, DecodesKnownIdsAndTrims) {
    tavro::testsupport::TempDir dir;
    Tokenizer tokenizer(writeFile(dir, "vocab.json", R"({"0":"<unk>","1":"▁hello","2":"▁world","x":"▁ignored",
        "1.5":"▁half","+3":"▁plus","-4":"▁minus","5":"a▁▁b"})"));
    EXPECT_EQ(tokenizer.decode({1, 2}), "hello world");
    EXPECT_EQ(tokenizer.decode({1, 7, 2}), "hello world");
    EXPECT_EQ(tokenizer.decode({}), "");
    EXPECT_EQ(tokenizer.decode({5, 1}), "a  b hello");
    EXPECT_EQ(tokenizer.piece(3), mark + "plus");
    EXPECT_EQ(tokenizer.rawToken(-4), mark + "minus");
    EXPECT_FALSE(tokenizer.piece(99).has_value());
    EXPECT_EQ(tokenizer.vocabulary().size(), 6u);
    EXPECT_EQ(tokenizer.vocab().size(), 8u);
    EXPECT_EQ(tokenizer.vocab().at("x"), mark + "ignored");
}

// A stream's text built id by id is the text of the whole list decoded at once, whatever the
// pieces and however the ids arrive: marks and multi-byte spaces split across pieces, leading and
// trailing white space, line breaks (kept), bytes that are no UTF-8, ids the vocabulary lacks.
TEST(TokenTextTest, BuiltAsIdsArriveItIsTheWholeListDecoded) {
    const Vocabulary vocabulary = awkwardPieces();
    const auto whole = [&](const std::vector<int>& ids) {
        std::string joined;
        for (int id : ids)
            if (const auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
        return std::string(tavro::trimmedHorizontalSpace(PieceText::replacingWordMarks(joined)));
    };
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<int> pick(0, 23);  // 22 and 23 are not in the vocabulary
    std::uniform_int_distribution<int> run(0, 4);
    for (int trial = 0; trial < 400; ++trial) {
        TokenText text;
        std::vector<int> ids;
        for (int step = 0; step < 30; ++step) {
            std::vector<int> chunk(static_cast<std::size_t>(run(rng)));
            for (int& id : chunk) id = pick(rng);
            text.append(vocabulary, chunk);
            ids.insert(ids.end(), chunk.begin(), chunk.end());
            ASSERT_EQ(text.text(), whole(ids)) << "trial " << trial << " step " << step;
            // Each id is turned into text once, however often the text is asked for.
            EXPECT_EQ(text.convertedIds(), ids.size());
        }
        text.clear();
        EXPECT_EQ(text.text(), "");
        EXPECT_EQ(text.convertedIds(), 0u);
    }
    // Cases that a random walk may miss, each given id by id.
    const std::vector<std::vector<int>> cases = {
        {5, 6},  {7, 8},          {9, 10},      {14, 13},     {15, 16},     {3, 0, 1, 3},  {2, 2, 0, 2},
        {4, 9},  {9, 10, 0, 9},   {11, 3},      {3, 11, 3},   {5},          {7},           {19, 6, 0},
        {17, 3}, {0, 7, 3, 8, 3}, {12, 12, 12}, {13, 14, 10}, {18, 2, 5, 6}, {3, 7, 3, 6}, {20, 21, 3},
        {3, 20, 3}, {1, 22, 3}, {1, 14, 21}, {14, 21, 1},
    };
    for (const auto& c : cases) {
        TokenText text;
        for (int id : c) text.append(vocabulary, std::vector<int>{id});
        EXPECT_EQ(text.text(), whole(c)) << ::testing::PrintToString(c);
    }
}

// With runs of spaces collapsed, the text is the whole list decoded and then collapsed (the
// multilingual Nemotron tokenizer's text), and a rewind to a mark gives back the text as it stood
// there, whatever is appended afterwards.
TEST(TokenTextTest, CollapsedSpacesAndRewindsKeepTheWholeListDecoded) {
    Vocabulary vocabulary = awkwardPieces();
    vocabulary.emplace(24, "  ");
    vocabulary.emplace(25, " x  ");
    vocabulary.emplace(26, mark + " " + mark);
    const auto whole = [&](const std::vector<int>& ids, TokenText::Spaces spaces) {
        std::string joined;
        for (int id : ids)
            if (const auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
        const std::string text(tavro::trimmedHorizontalSpace(PieceText::replacingWordMarks(joined)));
        if (spaces == TokenText::Spaces::asDecoded) return text;
        std::string collapsed;
        for (char c : text)
            if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
        return collapsed;
    };
    std::mt19937 rng(424242);
    std::uniform_int_distribution<int> pick(0, 26), run(0, 4), action(0, 9);
    for (const auto spaces : {TokenText::Spaces::asDecoded, TokenText::Spaces::collapsed}) {
        for (int trial = 0; trial < 300; ++trial) {
            TokenText text(spaces);
            std::vector<int> ids;
            // Marks taken on the way, with the ids they stand after.
            std::vector<std::pair<std::size_t, TokenText::Mark>> marks;
            std::size_t converted = 0;
            for (int step = 0; step < 40; ++step) {
                const int a = action(rng);
                if (a < 2) {
                    marks.emplace_back(ids.size(), text.mark());
                } else if (a < 4 && !marks.empty()) {
                    const auto at = std::uniform_int_distribution<std::size_t>(0, marks.size() - 1)(rng);
                    text.rewind(marks[at].second);
                    ids.resize(marks[at].first);
                    marks.resize(at + 1);  // marks after it are gone with what they stood after
                } else {
                    std::vector<int> chunk(static_cast<std::size_t>(run(rng)));
                    for (int& id : chunk) id = pick(rng);
                    text.append(vocabulary, chunk);
                    ids.insert(ids.end(), chunk.begin(), chunk.end());
                    converted += chunk.size();
                }
                ASSERT_EQ(text.text(), whole(ids, spaces)) << "trial " << trial << " step " << step;
                // A rewind takes nothing back from the work done: ids appended again count again.
                EXPECT_EQ(text.convertedIds(), converted);
            }
            std::string into = "left over";
            text.text(into);
            EXPECT_EQ(into, whole(ids, spaces));
        }
    }
}

TEST(TokenizerTest, RejectsUnreadableOrMalformedFiles) {
    tavro::testsupport::TempDir dir;
    const struct {
        const char* text;
        TokenizerError::Kind kind;
    } cases[] = {
        {"{\"0\": ", TokenizerError::Kind::invalidJSON},
        {"[\"a\", \"b\"]", TokenizerError::Kind::unexpectedFormat},
        {"{\"0\": 5}", TokenizerError::Kind::unexpectedFormat},
    };
    for (const auto& c : cases) {
        try {
            Tokenizer t(writeFile(dir, "v.json", c.text));
            FAIL() << c.text;
        } catch (const TokenizerError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text;
        }
    }
    try {
        Tokenizer t(dir.file("absent.json"));
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_EQ(e.kind(), TokenizerError::Kind::fileUnreadable);
    }
}

TEST(TokenizerTest, ParsesTokenIds) {
    EXPECT_EQ(Tokenizer::parseTokenId("42"), 42);
    EXPECT_EQ(Tokenizer::parseTokenId("+7"), 7);
    EXPECT_EQ(Tokenizer::parseTokenId("-7"), -7);
    EXPECT_EQ(Tokenizer::parseTokenId("007"), 7);
    for (const char* bad : {"", "+", "-", "1.5", "x", " 1", "1 ", "+-1", "99999999999999999999"}) {
        EXPECT_FALSE(Tokenizer::parseTokenId(bad).has_value()) << bad;
    }
}

TEST(LanguageTest, CodesAndScripts) {
    EXPECT_EQ(allCases<Language>.size(), 28u);
    EXPECT_EQ(allCases<Language>.front(), Language::english);
    EXPECT_EQ(allCases<Language>.back(), Language::greek);
    EXPECT_EQ(fromRawValue<Language>("sr"), Language::serbian);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_FALSE(fromRawValue<Language>("EN").has_value());
    EXPECT_FALSE(fromRawValue<Language>("zh").has_value());
    for (Language l : allCases<Language>) EXPECT_EQ(fromRawValue<Language>(rawValue(l)), l);
}

TEST(TokenLanguageFilterTest, ScriptMembership) {
    struct Case {
        std::string text;
        Script script;
        bool admitted;
    };
    const std::vector<Case> cases{
        {"", Script::cyrillic, true},
        {"hello", Script::latin, true},
        {"\u00e9t\u00e9 \u1e9e", Script::latin, true},
        {"hello", Script::cyrillic, false},
        {"\u043f\u0440\u0438 42!", Script::cyrillic, true},
        {"\u043f\u0440\u0438", Script::latin, false},
        {"\u03b1\u03b2 1", Script::greek, true},
        {"a", Script::greek, false},
        {"\u1f00", Script::greek, true},
        {"\t", Script::latin, false},
        {"\xff", Script::latin, false},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenLanguageFilter::matches(c.text, c.script), c.admitted) << c.text;
}

TEST(TokenLanguageFilterTest, PicksBestCandidateOfTheScript) {
    Vocabulary vocab{{1, mark + "hello"}, {2, mark + "\u043f\u0440\u0438"}, {3, mark + "42"}, {4, mark}, {5, mark + "abc"}};
    // Latin candidate skipped; the Cyrillic one wins over the digits by logit.
    auto best = TokenLanguageFilter::filterTopK(std::vector<int>{1, 2, 3}, std::vector<float>{2, 1, 0}, vocab,
                                                Script::cyrillic);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->tokenId, 2);
    EXPECT_NEAR(best->probability, std::exp(1.0) / (std::exp(2.0) + std::exp(1.0) + 1.0), 1e-6);
    // Equal logits: the earlier candidate wins; a bare mark passes any script.
    best = TokenLanguageFilter::filterTopK(std::vector<int>{1, 4, 3}, std::vector<float>{5, 1, 1}, vocab, Script::cyrillic);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->tokenId, 4);
    // Unknown ids are skipped, lists are cut to the shorter one, nothing left gives none.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{9, 1, 5}, std::vector<float>{1, 2, 3}, vocab,
                                                 Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{2}, std::vector<float>{}, vocab, Script::cyrillic));
    best = TokenLanguageFilter::filterTopK(std::vector<int>{2, 3}, std::vector<float>{1}, vocab, Script::cyrillic);
    ASSERT_TRUE(best);
    EXPECT_FLOAT_EQ(best->probability, 1.0f);
    // A non-finite largest logit gives probability 0.
    best = TokenLanguageFilter::filterTopK(std::vector<int>{2, 1}, std::vector<float>{1, INFINITY}, vocab,
                                           Script::cyrillic);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->probability, 0.0f);
}

TEST(SequenceMatcherTest, SuffixPrefixMatch) {
    const auto eq = [](int a, int b) { return a == b; };
    using V = std::vector<int>;
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{5, 6, 7}, V{6, 7, 8}, 12, eq), (SequenceMatch{1, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{1, 2, 1, 2}, V{1, 2, 1, 2, 9}, 12, eq), (SequenceMatch{0, 0, 4}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{1, 2, 1, 2}, V{1, 2, 1, 2, 9}, 3, eq), (SequenceMatch{2, 0, 2}));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(V{1, 7}, V{7, 8}, 12, eq));  // length 1 never counts
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(V{1, 2}, V{1, 2}, 1, eq));
}

TEST(SequenceMatcherTest, BoundedSubstringMatchOrder) {
    const auto eq = [](int a, int b) { return a == b; };
    using V = std::vector<int>;
    // Longest first: the 3-run beats an earlier 2-run.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{1, 2, 9, 4, 5, 6}, V{0, 1, 2, 4, 5, 6}, 15, 20, eq),
              (SequenceMatch{3, 3, 3}));
    // Equal lengths: earliest start in the earlier sequence, then in the later one.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{3, 4, 1, 2}, V{1, 2, 3, 4}, 15, 20, eq),
              (SequenceMatch{0, 2, 2}));
    // Start positions in the later sequence are bounded.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{3, 4}, V{0, 0, 3, 4}, 15, 2, eq));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{3, 4}, V{0, 0, 3, 4}, 15, 3, eq), (SequenceMatch{0, 2, 2}));
    // The earlier sequence is searched only within its last maxSearchLength entries.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{3, 4, 0, 0}, V{3, 4}, 2, 20, eq));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{3}, V{3, 4}, 15, 20, eq));
}
