// The commit decision of rolling streams and the texts of its words; every timed reply groups word
// pieces into words the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "RollingWords.hpp"
#include "SpeakerAlignment.hpp"
#include "UtteranceRectify.hpp"
#include "helpers/TokenTimings.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

namespace {

using vocalith::TokenTiming;
using vocalith::WordTiming;
using vocalith_run::RollingDecision;
using vocalith_run::RollingWord;
using vocalith_run::rollingDecide;
using vocalith_run::rollingEndsSentence;
using vocalith_run::rollingNormalized;
using vocalith_run::rollingText;
using vocalith_run::rollingWords;
using Words = std::vector<RollingWord>;

using vocalith_run::testhelpers::tok;
RollingWord w(const std::string& text, std::int64_t start, std::int64_t end) { return RollingWord{text, start, end}; }
Words tail(const Words& words, std::size_t from) { return Words(words.begin() + static_cast<std::ptrdiff_t>(from), words.end()); }

TEST(RollingWordsTest, TokensBecomeWordsWithSampleBounds) {
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::int64_t offset;
        Words words;
    };
    const Case cases[] = {
        {"pieces join their word",
         {tok(" hel", 0.5, 0.6), tok("lo", 0.6, 0.7), tok(",", 0.7, 0.75), tok(" world", 1.0, 1.3)},
         32000,
         {w(" hello,", 40000, 44000), w(" world", 48000, 52800)}},
        {"a first token without a space opens the first word", {tok("abc", 0, 0.1), tok(" d", 0.1, 0.2)}, 0,
         {w(" abc", 0, 1600), w(" d", 1600, 3200)}},
        {"a lone space opens a word that its next piece starts", {tok(" ", 0, 0.1), tok("abc", 0.1, 0.2)}, 0,
         {w(" abc", 1600, 3200)}},
        {"a blank word is dropped", {tok(" \t", 0, 0.1), tok(" x", 0.1, 0.2)}, 0, {w(" x", 1600, 3200)}},
        {"an end before the start counts as the start", {tok(" a", 0.2, 0.1)}, 0, {w(" a", 3200, 3200)}},
        {"halves round away from zero", {tok(" a", 0.00003125, 0.00009375)}, 0, {w(" a", 1, 2)}},
        {"no tokens", {}, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rollingWords(c.tokens, c.offset), c.words) << c.name;
}

TEST(RollingWordsTest, TextsShownAndCompared) {
    const Words hello{w(" hello,", 0, 1), w(" world", 2, 3)};
    EXPECT_EQ(rollingText(hello), "hello, world");
    EXPECT_EQ(rollingNormalized(hello), "hello world");
    EXPECT_EQ(rollingNormalized({w(" Don't", 0, 1), w(" STOP!", 2, 3)}), "dont stop");
    EXPECT_EQ(rollingText({}), "");
    EXPECT_EQ(rollingText({w(" a\n\tb", 0, 1), w("  c ", 1, 2)}), "a b c");
    // Canonically equivalent spellings compare equal; full lower-casing.
    EXPECT_EQ(rollingNormalized({w(" Cafe\u0301", 0, 1)}), rollingNormalized({w(" caf\u00e9", 0, 1)}));
    EXPECT_EQ(rollingNormalized({w(" \u00c9T\u00c9-2", 0, 1)}), "\u00e9t\u00e92");
}

TEST(RollingWordsTest, SentenceEnds) {
    const std::pair<const char*, bool> cases[] = {
        {" Dr.", false},        {" e.g.", false},   {" etc.", true},     {" U.S.", false},   {" a.m.", false},
        {" example.com.", true}, {" wait...", true}, {" Really?", true},  {" stop!", true},   {" \u7d42\u308f\u308a\u3002", true},
        {" what\uff1f", true},   {" hello", false},  {" ", false},        {" MRS.", false},   {" done. ", true},
        {" mr.smith.", true},
    };
    for (const auto& [text, ends] : cases) EXPECT_EQ(rollingEndsSentence(w(text, 0, 1)), ends) << text;
}

// Decisions over a window ending at sample 300000 (horizon 276000), commit point 300000 - open.
struct DecideCase {
    const char* name;
    Words words;
    std::optional<Words> prev;
    std::int64_t open;
    RollingDecision expected;
};

TEST(RollingDecideTest, Table) {
    constexpr std::int64_t end = 300000;
    const auto cc = [](std::int64_t open) { return end - open; };
    // A sentence end early in the window, then a later word.
    const Words sentence{w(" Hello.", cc(100000) + 1000, cc(100000) + 8000), w(" world", cc(100000) + 20000, cc(100000) + 30000)};
    // A pause after " one" and a comma on " two," (later), both well before the horizon.
    const auto pauseComma = [&](std::int64_t open) {
        const std::int64_t c = cc(open);
        return Words{w(" one", c + 1000, c + 4000), w(" two,", c + 20000, c + 22000), w(" three", c + 23000, c + 26000),
                     w(" four", c + 27000, c + 30000)};
    };
    const Words lateWords{w(" late", 280000, 285000), w(" words", 286000, 290000)};
    const std::vector<DecideCase> cases = {
        {"no words, 5 s open: nothing moves", {}, std::nullopt, 80000, {}},
        {"no words, more than 5 s open: given up to 1 s before the end", {}, std::nullopt, 80001, {end - 16000, {}, {}}},
        {"an agreed sentence end commits through it", sentence, sentence, 100000,
         {(sentence[0].end + sentence[1].start) / 2, {sentence[0]}, {sentence[1]}}},
        {"a sentence end the previous decode did not hear is not committed", sentence,
         Words{w(" Yellow.", cc(100000) + 1000, cc(100000) + 8000)}, 100000, {std::nullopt, {}, sentence}},
        {"a sentence end within the last 1.5 s is not used", {w(" Hello.", 270000, 280000)},
         Words{w(" Hello.", 270000, 280000)}, 100000, {std::nullopt, {}, {w(" Hello.", 270000, 280000)}}},
        {"10 s open or less: an agreed pause is not used yet", pauseComma(150000), pauseComma(150000), 150000,
         {std::nullopt, {}, pauseComma(150000)}},
        {"over 10 s open: an agreed pause is used", pauseComma(170000), pauseComma(170000), 170000,
         {(pauseComma(170000)[0].end + pauseComma(170000)[1].start) / 2, {pauseComma(170000)[0]},
          tail(pauseComma(170000), 1)}},
        {"without a previous decode, under 12 s never commits", pauseComma(191999), std::nullopt, 191999,
         {std::nullopt, {}, pauseComma(191999)}},
        {"12 s open: the pause is forced, even with a later comma", pauseComma(200000), std::nullopt, 200000,
         {(pauseComma(200000)[0].end + pauseComma(200000)[1].start) / 2, {pauseComma(200000)[0]},
          tail(pauseComma(200000), 1)}},
        {"12 s open and no word before the horizon: cut before the first word", lateWords, std::nullopt, 200000,
         {280000 - 6400, {}, lateWords}},
        {"words normalising to nothing agree with an empty previous decode", {w(" !", cc(50000) + 100, cc(50000) + 200)},
         Words{}, 50000, {cc(50000) + 200 + 6400, {w(" !", cc(50000) + 100, cc(50000) + 200)}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(rollingDecide(c.words, c.prev, cc(c.open), end, false), c.expected) << c.name;

    // Close to the commit point the cut falls on the horizon; words before it are not shown again.
    const Words early{w(" x", cc(200000) + 1000, 280000)};
    const auto near = rollingDecide(early, std::nullopt, cc(200000), end, false);
    EXPECT_EQ(near.cut, 276000);
    EXPECT_TRUE(near.commit.empty());
    EXPECT_TRUE(near.tentative.empty()) << "its midpoint lies before the cut";

    // The last decision commits everything.
    EXPECT_EQ(rollingDecide(sentence, std::nullopt, cc(100000), end, true), (RollingDecision{end, sentence, {}}));
}

// The rolling commit words, the "segment" words, the speaker runs and the rescorer's words all
// agree with the one grouping of pieces into words.
TEST(WordGroupingTest, EveryGroupingGivesTheSameWords) {
    const std::string mark = "\u2581";
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    const std::vector<Case> cases{
        {"pieces after a space", {tok(" Hel", 0.5, 0.6), tok("lo", 0.6, 0.7), tok(" there", 0.75, 1.0)},
         {{"Hello", 0.5, 0.7}, {"there", 0.75, 1.0}}},
        {"word marks start words", {tok(mark + "Hel", 0.5, 0.6), tok("lo", 0.6, 0.7), tok(mark + "you", 0.8, 1.0)},
         {{"Hello", 0.5, 0.7}, {"you", 0.8, 1.0}}},
        {"blank and padding pieces are no text", {tok(" a", 0, 0.1), tok("<blank>", 0.1, 0.2), tok("b", 0.2, 0.3), tok("<pad>", 0.3, 0.4)},
         {{"ab", 0, 0.3}}},
        {"a bare mark: the next piece starts the word", {tok(mark, 0, 0.1), tok("x", 0.1, 0.2), tok(" y", 0.2, 0.3)},
         {{"x", 0.1, 0.2}, {"y", 0.2, 0.3}}},
        {"white space around a word is not kept", {tok(" \t", 0, 0.1), tok(" go ", 0.1, 0.2), tok(" on", 0.2, 0.4)},
         {{"go", 0.1, 0.2}, {"on", 0.2, 0.4}}},
        {"a first piece without a mark", {tok("ab", 1.0, 1.1), tok(" cd", 1.2, 1.3)}, {{"ab", 1.0, 1.1}, {"cd", 1.2, 1.3}}},
    };
    const auto samples = [](double s) { return static_cast<std::int64_t>(std::llround(s * 16000)); };
    const auto ms = [](double s) { return static_cast<std::int64_t>(std::trunc(s * 1000)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vocalith::buildWordTimings(c.tokens), c.words);

        const auto rescorer = vocalith::VocabularyRescorer::buildWordTimings(c.tokens);
        ASSERT_EQ(rescorer.size(), c.words.size());
        const auto rolling = vocalith_run::rollingWords(c.tokens, 0);
        ASSERT_EQ(rolling.size(), c.words.size());
        const auto segment = vocalith_run::groupTokenTimingsIntoWords(c.tokens, 0);
        ASSERT_EQ(segment.size(), c.words.size());
        std::string joined;
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            const WordTiming& word = c.words[i];
            joined += (i ? " " : "") + word.word;
            EXPECT_EQ(rescorer[i].word, word.word);
            EXPECT_EQ(rescorer[i].startTime, word.startTime);
            EXPECT_EQ(rescorer[i].endTime, word.endTime);
            EXPECT_EQ(rolling[i], (vocalith_run::RollingWord{" " + word.word, samples(word.startTime), samples(word.endTime)}));
            EXPECT_EQ(segment[i], (vocalith_run::WordAcc{ms(word.startTime), ms(word.endTime), word.word}));
        }
        // One speaker throughout: one run, the words joined by single spaces.
        const auto runs = vocalith_run::alignTokensToSpeakers(c.tokens, {vocalith_run::SpeakerSpan{"A", 0, 5}}, "");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].text, joined);
        EXPECT_EQ(runs[0].start, c.words.front().startTime);
        EXPECT_EQ(runs[0].end, c.words.back().endTime);
    }
}

}  // namespace
