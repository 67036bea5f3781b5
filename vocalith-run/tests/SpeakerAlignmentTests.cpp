// Text meets speaker spans: words by their midpoints, runs cut at sentence ends and 10 s, caller
// segments never merged, and labels numbered by first appearance.
#include <gtest/gtest.h>

#include "SpeakerAlignment.hpp"
#include "helpers/TokenTimings.hpp"

namespace {

using namespace vocalith_run;
using vocalith::TokenTiming;

using vocalith_run::testhelpers::tok;
SpeakerSpan span(const std::string& id, float start, float end) { return SpeakerSpan{id, start, end}; }

std::vector<std::string> texts(const std::vector<DiarizedSegment>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.text + "|" + x.speaker);
    return out;
}

}  // namespace

TEST(SpeakerAlignmentTest, TokensGroupIntoWordsAndRunsCloseAtSentenceEnds) {
    const auto r = alignTokensToSpeakers({tok(" Hello", 0, 0.5), tok(" there", 0.5, 1), tok(".", 1, 1.1), tok(" Bye", 2, 2.5)},
                                         {span("S1", 0, 3)}, " Hello there. Bye");
    EXPECT_EQ(texts(r), (std::vector<std::string>{"Hello there.|Speaker 1", "Bye|Speaker 1"}));
    EXPECT_EQ(r[0].start, 0);
    EXPECT_EQ(r[0].end, 1.1);
    EXPECT_EQ(r[1].start, 2);
}

TEST(SpeakerAlignmentTest, WordsInAGapTakeTheNearerSpanAndCallerSegmentsTheEarlier) {
    const std::vector<SpeakerSpan> spans{span("A", 0, 2), span("B", 3, 5)};
    struct Case {
        double mid;
        const char* word;     // label of the probe word after a word of A
        const char* segment;  // label of the probe caller segment after a segment of A
    };
    for (const Case& c : {Case{2.4, "Speaker 1", "Speaker 1"}, Case{2.5, "Speaker 1", "Speaker 1"},
                          Case{2.6, "Speaker 2", "Speaker 1"}, Case{9, "Speaker 2", "Speaker 2"}}) {
        const auto w = alignTokensToSpeakers({tok(" a.", 0.9, 1.1), tok(" y", c.mid - 0.1, c.mid + 0.1)}, spans, "");
        ASSERT_EQ(w.size(), 2u) << c.mid;
        EXPECT_EQ(w[1].speaker, c.word) << c.mid;
        const auto s = alignSegmentsToSpeakers({{0.9, 1.1, "a"}, {c.mid - 0.1, c.mid + 0.1, "y"}}, spans);
        ASSERT_EQ(s.size(), 2u) << c.mid;
        EXPECT_EQ(s[1].speaker, c.segment) << c.mid;
    }
    // Before the first span: the first span.
    EXPECT_EQ(texts(alignTokensToSpeakers({tok(" y", -2, -1), tok(" z", 3.5, 4)}, {span("B", 3, 5), span("A", 0, 2)}, "")),
              (std::vector<std::string>{"y|Speaker 1", "z|Speaker 2"}));
}

TEST(SpeakerAlignmentTest, LongRunsCloseAtTenSecondsAndLabelsFollowFirstSpeech) {
    std::vector<TokenTiming> tokens;
    for (int i = 0; i < 25; ++i) tokens.push_back(tok(" w", i, i + 1));
    const auto r = alignTokensToSpeakers(tokens, {span("S1", 0, 30)}, "");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].end - r[0].start, 10);
    EXPECT_EQ(r[1].start, 10);

    // Spans S2 then S1 by start; S3 says nothing and gets no number.
    const auto labelled = alignTokensToSpeakers({tok(" a", 0.5, 0.6), tok(" b", 2.5, 2.6)},
                                                {span("S1", 2, 3), span("S2", 0, 1), span("S3", 5, 6)}, "");
    EXPECT_EQ(texts(labelled), (std::vector<std::string>{"a|Speaker 1", "b|Speaker 2"}));
    EXPECT_EQ(makeSpeakerLabelMap({span("S2", 0, 0), span("S1", 0, 0), span("S2", 0, 0)}),
              (std::map<std::string, std::string>{{"S2", "Speaker 1"}, {"S1", "Speaker 2"}}));
}

TEST(SpeakerAlignmentTest, WithoutSpansOrTokens) {
    EXPECT_TRUE(alignTokensToSpeakers({}, {}, "  \t").empty());
    const auto one = alignTokensToSpeakers({tok(" hi", 1, 2), tok(" you", 3, 4)}, {}, " hi you ");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(texts(one)[0], "hi you|Speaker 1");
    EXPECT_EQ(one[0].start, 1);
    EXPECT_EQ(one[0].end, 4);
    // No tokens: the words are shared out by span duration.
    EXPECT_EQ(texts(alignTokensToSpeakers({}, {span("A", 0, 1), span("B", 1, 3)}, "one two three")),
              (std::vector<std::string>{"one|Speaker 1", "two three|Speaker 2"}));
    EXPECT_TRUE(alignTokensToSpeakers({}, {span("A", 1, 1)}, "text").empty());
    // Caller segments without spans: all "Speaker 1", blank ones left out.
    EXPECT_EQ(texts(alignSegmentsToSpeakers({{0, 1, " a "}, {1, 2, "  "}, {2, 2, "b"}}, {})),
              (std::vector<std::string>{"a|Speaker 1", "b|Speaker 1"}));
}

TEST(SpeakerAlignmentTest, SplitTextByDurationRoundsShares) {
    const std::vector<SpeakerSpan> five{span("A", 0, 1), span("B", 1, 2), span("C", 2, 3), span("D", 3, 4), span("E", 4, 5)};
    const auto labels = makeSpeakerLabelMap(five);
    EXPECT_EQ(texts(splitTextByDuration("x y z", five, labels)),
              (std::vector<std::string>{"x|Speaker 1", "y|Speaker 2", "z|Speaker 3"}));
    // A speaker whose span gets no word keeps its number.
    const std::vector<SpeakerSpan> skip{span("A", 0, 0.1f), span("B", 0.1f, 5)};
    EXPECT_EQ(texts(splitTextByDuration("x y", skip, makeSpeakerLabelMap(skip))), (std::vector<std::string>{"x y|Speaker 2"}));
    EXPECT_EQ(texts(splitTextByDuration("x y", skip, {})), (std::vector<std::string>{"x y|B"}));
}
