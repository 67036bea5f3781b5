// Words of a "segment": token timings grouped at word starts, offset to stream milliseconds; and
// the output gate of a stream.
#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "StreamEvents.hpp"
#include "UtteranceRectify.hpp"
#include "helpers/TokenTimings.hpp"
#include "tavro/StdoutWriter.hpp"

namespace {

using vocalith::TokenTiming;
using vocalith_run::WordAcc;
using vocalith_run::groupTokenTimingsIntoWords;

using vocalith_run::testhelpers::tok;

TEST(RectifyWordsTest, TokensGroupIntoWordsAtTheirStarts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::int64_t offset;
        std::vector<WordAcc> words;
    };
    const Case cases[] = {
        {"pieces join their word",
         {tok(" he", 0.1, 0.2), tok("l", 0.2, 0.3), tok("lo", 0.3, 0.4), tok(" again", 0.5, 0.9)},
         1000,
         {{1100, 1400, "hello"}, {1500, 1900, "again"}}},
        {"a first token without a space still opens a word", {tok("ab", 0, 0.1), tok(" cd", 0.2, 0.3)}, 0,
         {{0, 100, "ab"}, {200, 300, "cd"}}},
        {"a lone space opens a word that is dropped", {tok(" ", 0, 0.1), tok(" x", 0.1, 0.2)}, 0, {{100, 200, "x"}}},
        {"a lone space opens a word that its next piece starts", {tok(" ", 0, 0.1), tok("x", 0.1, 0.2)}, 0,
         {{100, 200, "x"}}},
        {"times truncate toward zero", {tok(" a", 0.0019, 0.0029)}, 0, {{1, 2, "a"}}},
        {"tabs and no-break spaces are blanks", {tok("\t\u00a0", 0, 0.1)}, 0, {}},
        {"a time without a value leaves its token out", {tok(" a", nan, 0.1), tok(" b", 0.2, 0.3)}, 0, {{200, 300, "b"}}},
        {"no tokens", {}, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(groupTokenTimingsIntoWords(c.tokens, c.offset), c.words) << c.name;
    EXPECT_EQ(vocalith_run::streamMilliseconds(24000), 1500);
    EXPECT_EQ(vocalith_run::streamMilliseconds(1), 0);
    EXPECT_EQ(vocalith_run::streamMilliseconds(15), 0);
    EXPECT_EQ(vocalith_run::streamMilliseconds(16), 1);
}

TEST(StreamEventsTest, NothingOfAClosedStreamIsWritten) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        tavro::StdoutWriter writer(fds[1]);
        vocalith_run::StreamEvents events(writer);
        EXPECT_TRUE(events.post({{"type", "partial"}, {"text", "a"}}));
        events.closeWith({{{"type", "final"}}, {{"type", "stream-ended"}}});
        EXPECT_TRUE(events.isClosed());
        EXPECT_FALSE(events.post({{"type", "partial"}, {"text", "late"}}));
        EXPECT_FALSE(events.write({{"type", "segment"}}));
        events.closeWith({{{"type", "final"}}});
        writer.drain();
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(out, "{\"text\":\"a\",\"type\":\"partial\"}\n{\"type\":\"final\"}\n{\"type\":\"stream-ended\"}\n");
}

}  // namespace
