// Rolling-window sessions: when a window is decoded, the overflow drop, what an applied decision
// writes, the decode loop and the final passes at the end.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "CapturedOutput.hpp"
#include "RollingStreams.hpp"

namespace {

using nlohmann::json;
using vocalith_run::RollingDecision;
using vocalith_run::RollingSession;
using vocalith_run::RollingWord;
using vocalith_run::testing::CapturedOutput;

// A stand-in for the batch recognizer that does not care where a window starts: every run of
// one non-zero value v is the word " w<k>" with v = (k + 1) / 1000.
std::vector<vocalith::TokenTiming> scriptedTranscribe(const std::vector<float>& window) {
    std::vector<vocalith::TokenTiming> tokens;
    for (std::size_t i = 0; i < window.size();) {
        if (window[i] == 0.0f) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < window.size() && window[j] == window[i]) ++j;
        const int k = static_cast<int>(std::lround(window[i] * 1000.0f)) - 1;
        tokens.emplace_back(" w" + std::to_string(k), k, static_cast<double>(i) / 16000.0, static_cast<double>(j) / 16000.0,
                            1.0f);
        i = j;
    }
    return tokens;
}

// Word k spoken at [16000 k + 2000, 16000 k + 6000).
std::vector<float> spokenWords(std::size_t samples) {
    std::vector<float> audio(samples, 0.0f);
    for (std::size_t k = 0; 16000 * k + 6000 <= samples; ++k) {
        std::fill(audio.begin() + static_cast<std::ptrdiff_t>(16000 * k + 2000),
                  audio.begin() + static_cast<std::ptrdiff_t>(16000 * k + 6000), static_cast<float>(k + 1) / 1000.0f);
    }
    return audio;
}

std::shared_ptr<RollingSession> session(CapturedOutput& out) {
    return std::make_shared<RollingSession>(4, nullptr, out.events(), scriptedTranscribe);
}

std::vector<float> loud(std::size_t n) { return std::vector<float>(n, 0.1f); }
std::vector<float> quiet(std::size_t n) { return std::vector<float>(n, 0.0f); }

TEST(RollingSessionTest, WindowsAreThrottledByAudioAndSilence) {
    CapturedOutput out;
    auto s = session(out);
    s->append(loud(15999));
    EXPECT_FALSE(s->snapshot(false)) << "under 1 s open";
    s->append(loud(1));
    auto first = s->snapshot(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->samples.size(), 16000u);
    EXPECT_EQ(first->decodedEnd, 16000);
    s->append(loud(3999));
    EXPECT_FALSE(s->snapshot(false)) << "under 250 ms of new audio";
    s->append(loud(1));
    EXPECT_TRUE(s->snapshot(false));

    // Five quiet checks in a row pause decoding while under 10 s are open; speech resumes it.
    for (int check = 1; check <= 6; ++check) {
        s->append(quiet(4000));
        EXPECT_EQ(s->snapshot(false).has_value(), check < 5) << "quiet check " << check;
        EXPECT_EQ(s->quietTicks(), check);
    }
    s->append(loud(4000));
    EXPECT_TRUE(s->snapshot(false));
    EXPECT_EQ(s->quietTicks(), 0);

    // With 10 s open, silence no longer pauses it.
    s->append(quiet(160000 - 48000));
    for (int check = 0; check < 6; ++check) {
        s->append(quiet(4000));
        EXPECT_TRUE(s->snapshot(false)) << "quiet check " << check << " with 10 s open";
    }
    // A window holds at most 15 s, from the front of the buffer.
    const auto window = s->snapshot(true);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->samples.size(), 184000u);
    EXPECT_EQ(window->bufferStart, 0);

    CapturedOutput out2;
    auto tiny = session(out2);
    EXPECT_FALSE(tiny->snapshot(true)) << "nothing open";
    tiny->append(loud(4799));
    EXPECT_FALSE(tiny->snapshot(true)) << "under 300 ms buffered";
    tiny->append(loud(1));
    EXPECT_TRUE(tiny->snapshot(true));
}

TEST(RollingSessionTest, AnOverflowDropsAllButTheNewestWindowAndTellsTheHost) {
    CapturedOutput out;
    auto s = session(out);
    for (int i = 0; i < 96; ++i) s->append(loud(10000));
    EXPECT_EQ(s->bufferCount(), 960000u) << "60 s are still kept";
    EXPECT_EQ(s->bufferStart(), 0);
    s->append(loud(1));
    EXPECT_EQ(s->bufferCount(), 240000u);
    EXPECT_EQ(s->bufferStart(), 720001);
    EXPECT_EQ(s->commitCut(), 720001);
    EXPECT_EQ(s->clock(), 960001);
    // A decision made before the drop is stale; the next one tells the host what was dropped.
    EXPECT_FALSE(s->apply(RollingDecision{100, {RollingWord{" a", 0, 50}}, {}}, 0, false));
    EXPECT_TRUE(s->apply(RollingDecision{}, 720001, false)) << "written although its text did not change";
    EXPECT_FALSE(s->apply(RollingDecision{}, 720001, false));
    EXPECT_EQ(out.lines(), (std::vector<json>{{{"type", "rolling"}, {"streamId", 4}, {"tentative", ""}, {"droppedMs", 45000}}}));
}

TEST(RollingSessionTest, AppliedDecisionsCommitOnceAndRepeatNothing) {
    CapturedOutput out;
    auto s = session(out);
    s->append(loud(100000));
    const RollingWord hello{" hello,", 16000, 24000}, world{" world", 32000, 40000};
    EXPECT_TRUE(s->apply({std::nullopt, {}, {hello}}, 0, false));
    EXPECT_FALSE(s->apply({std::nullopt, {}, {hello}}, 0, false)) << "same tentative text";
    EXPECT_TRUE(s->apply({28000, {hello}, {world}}, 0, false));
    EXPECT_EQ(s->commitCut(), 28000);
    EXPECT_EQ(s->bufferStart(), 4000) << "1.5 s kept before the commit point";
    EXPECT_FALSE(s->apply({20000, {hello}, {world}}, 28000, false)) << "a cut behind the commit point commits nothing";
    EXPECT_TRUE(s->apply({500000, {world}, {}}, 28000, true));
    EXPECT_EQ(s->commitCut(), 100000) << "never beyond the newest sample";
    const std::vector<json> expected{
        {{"type", "rolling"}, {"streamId", 4}, {"tentative", "hello,"}},
        {{"type", "rolling"},
         {"streamId", 4},
         {"tentative", "world"},
         {"commit", {{"text", "hello,"}, {"startMs", 1000}, {"endMs", 1500}, {"cutMs", 1750}}}},
        {{"type", "rolling"},
         {"streamId", 4},
         {"tentative", ""},
         {"final", true},
         {"commit", {{"text", "world"}, {"startMs", 2000}, {"endMs", 2500}, {"cutMs", 6250}}}},
    };
    EXPECT_EQ(out.lines(), expected);
}

std::vector<json> rollingEvents(const std::vector<json>& lines) {
    std::vector<json> out;
    for (const auto& l : lines) {
        if (l["type"] == "rolling") out.push_back(l);
    }
    return out;
}

TEST(RollingSessionTest, TheEndCommitsEverythingInPassesWithOneFinal) {
    CapturedOutput out;
    auto s = session(out);
    s->append(spokenWords(600000));
    vocalith_run::handleRollingEnd("e", s, false, false);
    const auto lines = out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (json{{"type", "stream-ended"}, {"id", "e"}, {"streamId", 4}}));
    const auto events = rollingEvents(lines);
    ASSERT_GE(events.size(), 3u) << "several passes";
    std::string committed;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].contains("final"), i + 1 == events.size()) << events[i];
        ASSERT_TRUE(events[i].contains("commit")) << events[i];
        committed += (committed.empty() ? "" : " ") + events[i]["commit"]["text"].get<std::string>();
    }
    std::string all;
    for (int k = 0; k <= 37; ++k) all += (all.empty() ? "w" : " w") + std::to_string(k);
    EXPECT_EQ(committed, all) << "every word committed once, in order";
    EXPECT_EQ(events.back()["commit"]["cutMs"], 600000 / 16);
    EXPECT_EQ(lines.size(), events.size() + 1);
}

TEST(RollingSessionTest, ShortAndDiscardedEnds) {
    {
        CapturedOutput out;
        auto s = session(out);
        s->append(spokenWords(4799));
        vocalith_run::handleRollingEnd("a", s, false, false);
        EXPECT_EQ(out.lines(), (std::vector<json>{{{"type", "rolling"}, {"streamId", 4}, {"tentative", ""}, {"final", true}},
                                                  {{"type", "stream-ended"}, {"id", "a"}, {"streamId", 4}}}));
    }
    {
        CapturedOutput out;
        auto s = session(out);
        s->append(spokenWords(100000));
        EXPECT_TRUE(s->apply({std::nullopt, {}, {RollingWord{" w0", 2000, 6000}}}, 0, false));
        vocalith_run::handleRollingEnd("b", s, true, false);
        const auto lines = out.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], (json{{"type", "stream-ended"}, {"id", "b"}, {"streamId", 4}, {"discarded", true}}));
        s->append(loud(1000));
        EXPECT_EQ(s->clock(), 100000) << "an ended stream takes no more audio";
    }
    {
        // A final decode that fails closes the stream as incomplete.
        CapturedOutput out;
        auto s = std::make_shared<RollingSession>(4, nullptr, out.events(),
                                                  [](const std::vector<float>&) -> std::vector<vocalith::TokenTiming> {
                                                      throw std::runtime_error("model failed");
                                                  });
        s->append(spokenWords(50000));
        vocalith_run::handleRollingEnd("c", s, false, false);
        EXPECT_EQ(out.lines()[0],
                  (json{{"type", "rolling"}, {"streamId", 4}, {"tentative", ""}, {"final", true}, {"incomplete", true}}));
    }
}

TEST(RollingSessionTest, TheLoopShowsTentativeTextAndStopsAtTheEnd) {
    CapturedOutput out;
    auto s = session(out);
    vocalith_run::BackgroundTasks tasks;
    s->setLoop(vocalith_run::spawnRollingLoop(s, false, tasks, std::chrono::milliseconds(5)));
    s->append(spokenWords(40000));
    ASSERT_TRUE(out.waitFor([](const json& l) { return l.value("tentative", "") == "w0 w1 w2"; }));
    vocalith_run::handleRollingEnd("e", s, false, false);
    EXPECT_EQ(tasks.running(), 0u) << "the end awaits the loop";
    const auto lines = out.lines();
    const auto events = rollingEvents(lines);
    EXPECT_EQ(events.front(), (json{{"type", "rolling"}, {"streamId", 4}, {"tentative", "w0 w1 w2"}}))
        << "2.5 s open commit nothing without agreement";
    EXPECT_EQ(events.back()["final"], true);
    EXPECT_EQ(events.back()["commit"]["text"], "w0 w1 w2");
    EXPECT_EQ(lines.back()["type"], "stream-ended");
}

}  // namespace
