#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TimedSegment.hpp"
#include "helpers/TokenTimings.hpp"

namespace {

using vocalith::TokenTiming;
using vocalith_run::TimedSegment;
using vocalith_run::groupTokensIntoSegments;

using vocalith_run::testhelpers::tok;

TEST(TimedSegments, SentenceEndsCloseAtWordBoundaries) {
    const std::vector<TokenTiming> tokens = {tok("Hello", 0.0, 0.4), tok(" world.", 0.4, 0.9), tok(" Next", 1.0, 1.3)};
    EXPECT_EQ(groupTokensIntoSegments(tokens),
              (std::vector<TimedSegment>{{0.0, 0.9, "Hello world."}, {1.0, 1.3, "Next"}}));

    // "3." followed by "5" (no blank) is inside a number: the group stays open.
    const std::vector<TokenTiming> number = {tok(" Pi", 0, 0.2), tok(" is 3.", 0.2, 0.5), tok("14!", 0.5, 0.7),
                                             tok(" Yes", 0.8, 1.0)};
    EXPECT_EQ(groupTokensIntoSegments(number),
              (std::vector<TimedSegment>{{0, 0.7, "Pi is 3.14!"}, {0.8, 1.0, "Yes"}}));
}

TEST(TimedSegments, LongGroupsCloseAtTheFirstWordBoundaryAfterTenSeconds) {
    std::vector<TokenTiming> tokens;
    for (int i = 0; i < 14; ++i) tokens.push_back(tok(" w" + std::to_string(i), i, i + 1.0));
    tokens.insert(tokens.begin() + 10, tok("x", 10, 10.5));  // "w9" ends at 10 s but "x" is no word start
    const auto segments = groupTokensIntoSegments(tokens);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9x");
    EXPECT_DOUBLE_EQ(segments[0].start, 0);
    EXPECT_DOUBLE_EQ(segments[0].end, 10.5);
    EXPECT_EQ(segments[1].text, "w10 w11 w12 w13");
}

TEST(TimedSegments, BlankGroupsAreDroppedAndEmptyInputGivesNothing) {
    EXPECT_TRUE(groupTokensIntoSegments({}).empty());
    const std::vector<TokenTiming> tokens = {tok(" \t", 0, 0.1), tok(" .", 0.1, 0.2), tok(" ", 0.3, 0.4),
                                             tok(" \t ", 0.4, 0.5)};
    EXPECT_EQ(groupTokensIntoSegments(tokens), (std::vector<TimedSegment>{{0, 0.2, "."}}));
}

TEST(TimedSegments, JsonFormEscapesSlashesAndRoundTrips) {
    const std::vector<TimedSegment> segments = {{0, 0.5, "and/or"}, {1.25, 2, "\"q\""}};
    const std::string text = vocalith_run::encodeSegments(segments);
    EXPECT_EQ(text, R"([{"start":0.0,"end":0.5,"text":"and\/or"},{"start":1.25,"end":2.0,"text":"\"q\""}])");
    EXPECT_EQ(vocalith_run::decodeSegments(text), segments);
    EXPECT_THROW(vocalith_run::decodeSegments(R"([{"start":0,"end":1,"text":"a","extra":1}])"), std::invalid_argument);
    EXPECT_THROW(vocalith_run::decodeSegments(R"([{"start":0,"text":"a"}])"), std::invalid_argument);
    EXPECT_THROW(vocalith_run::decodeSegments(R"({"start":0})"), std::invalid_argument);
    // Times as a person reads them, not as the frame arithmetic left them.
    EXPECT_EQ(vocalith_run::encodeSegments({{0.1 * 3, 0.1 * 8, "x"}}), R"([{"start":0.3,"end":0.8,"text":"x"}])");
}

}  // namespace
