// The claim rules of a live stream's state, the stream registry and the recognizer pool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "CapturedOutput.hpp"
#include "EouState.hpp"
#include "PreviewLoop.hpp"
#include "UtteranceRectify.hpp"
#include "StreamRegistry.hpp"
#include "StreamSession.hpp"

namespace {

using vocalith_run::EouState;
using vocalith_run::EouStreamRecognizer;
using vocalith_run::StreamRegistry;
using vocalith_run::StreamSession;

class NullRecognizer final : public EouStreamRecognizer {
public:
    void setPartialCallback(TextCallback) override {}
    void setEouCallback(TextCallback) override {}
    void loadModels(const std::filesystem::path&) override {}
    void process(const std::vector<float>&) override {}
    std::string getPartialTranscript() override { return {}; }
    std::string finish() override { return {}; }
    void reset() override {}
};

std::shared_ptr<EouStreamRecognizer> recognizer() { return std::make_shared<NullRecognizer>(); }

std::shared_ptr<StreamSession> session(std::uint32_t sid = 1) {
    return std::make_shared<StreamSession>(sid, nullptr, recognizer(), false, "320ms", 0);
}

std::vector<float> ramp(std::size_t n, float from = 0) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
    return v;
}

TEST(StreamSessionTest, WholeUtteranceClaimsAdvanceTheStartAndTheOrdinal) {
    auto s = session();
    s->appendSamples(ramp(100));
    EXPECT_FALSE(s->tryClaimRectify(101)) << "too short";
    auto first = s->tryClaimRectify(100);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ordinal, 1);
    EXPECT_EQ(first->startSamples, 0);
    EXPECT_EQ(first->endSamples, 100);
    EXPECT_EQ(first->samples, ramp(100));
    EXPECT_EQ(s->getUtteranceSampleCount(), 0u);

    s->appendSamples(ramp(50, 100));
    EXPECT_FALSE(s->tryClaimRectify(0)) << "refused while the first claim is in flight";
    s->clearRectifyInFlight();
    auto second = s->tryClaimRectify(0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ordinal, 2);
    EXPECT_EQ(second->startSamples, 100);
    EXPECT_EQ(second->endSamples, 150);
    EXPECT_EQ(second->samples.front(), 100.0f);
}

TEST(StreamSessionTest, SplitClaimsClampToTheUtterance) {
    struct Case {
        const char* name;
        std::int64_t split;
        std::int64_t minSamples;
        bool claimed;
        std::int64_t end;
        std::size_t left;
    };
    // The utterance covers stream samples 40..100 (an earlier claim took 0..40).
    const Case cases[] = {
        {"beyond the clock claims up to the clock", 500, 1, true, 100, 0},
        {"inside the utterance", 70, 1, true, 70, 30},
        {"before the start claims nothing", 10, 1, false, 0, 60},
        {"before the start with no minimum gives an empty claim", 10, 0, true, 40, 60},
        {"short of the minimum", 50, 11, false, 0, 60},
    };
    for (const auto& c : cases) {
        auto s = session();
        s->appendSamples(ramp(100));
        ASSERT_TRUE(s->tryClaimRectifyAtSplit(40, 0));
        s->clearRectifyInFlight();
        s->recordVadProbability(30, 0.1f, 1000);
        s->recordVadProbability(60, 0.2f, 1000);
        s->recordVadProbability(80, 0.3f, 1000);
        auto snap = s->tryClaimRectifyAtSplit(c.split, c.minSamples);
        EXPECT_EQ(snap.has_value(), c.claimed) << c.name;
        EXPECT_EQ(s->getUtteranceSampleCount(), c.left) << c.name;
        if (!snap) {
            EXPECT_FALSE(s->isRectifyInFlight()) << c.name;
            EXPECT_EQ(s->getEmittedSegmentOrdinal(), 1) << c.name;
            continue;
        }
        EXPECT_EQ(snap->ordinal, 2) << c.name;
        EXPECT_EQ(snap->startSamples, 40) << c.name;
        EXPECT_EQ(snap->endSamples, c.end) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(snap->samples.size()), c.end - 40) << c.name;
        EXPECT_TRUE(s->isRectifyInFlight()) << c.name;
        // Probabilities before the cut are forgotten, the rest keep their order.
        for (const auto& p : s->getVadProbHistory()) EXPECT_GE(p.sampleIndex, c.end) << c.name;
    }
}

TEST(StreamSessionTest, PreviewIsRefusedWhileAnythingIsInFlight) {
    auto s = session();
    s->appendSamples(ramp(10));
    EXPECT_FALSE(s->tryClaimPreview(11));
    auto copy = s->tryClaimPreview(10);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), 10u);
    EXPECT_EQ(s->getUtteranceSampleCount(), 10u) << "a preview keeps the samples";
    EXPECT_FALSE(s->tryClaimPreview(0)) << "one preview at a time";
    s->clearPreviewInFlight();
    ASSERT_TRUE(s->tryClaimRectify(0));
    EXPECT_FALSE(s->tryClaimPreview(0)) << "no preview while a rectify is in flight";
}

TEST(StreamSessionTest, VadHistoryKeepsOnlyTheWindow) {
    auto s = session();
    s->recordVadProbability(0, 0.5f, 100);
    s->recordVadProbability(50, 0.5f, 100);
    s->recordVadProbability(100, 0.5f, 100);  // 0 is exactly the span old: it stays
    EXPECT_EQ(s->getVadProbHistory().size(), 3u);
    s->recordVadProbability(101, 0.5f, 100);
    EXPECT_EQ(s->getVadProbHistory().size(), 3u);
    s->recordVadProbability(200, 0.5f, 0);  // span 0 keeps only entries at the newest index
    ASSERT_EQ(s->getVadProbHistory().size(), 1u);
    EXPECT_EQ(s->getVadProbHistory()[0].sampleIndex, 200);
}

TEST(StreamSessionTest, SplitPointIsTheQuietestCandidate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, float>> history;
        std::int64_t expected;
    };
    // Clock 1000, start 0; prefix 100 and suffix 100 give candidates in [100, 900].
    const Case cases[] = {
        {"empty history", {}, 1000},
        {"all outside", {{50, 0.1f}, {950, 0.1f}}, 1000},
        {"lowest wins", {{200, 0.5f}, {300, 0.2f}, {400, 0.3f}}, 300},
        {"ties keep the earlier", {{200, 0.2f}, {300, 0.2f}}, 200},
        {"both ends are candidates", {{100, 0.4f}, {900, 0.1f}}, 900},
        {"not-a-number and infinities never win", {{200, nan}, {300, -inf}, {400, inf}}, 1000},
    };
    for (const auto& c : cases) {
        auto s = session();
        s->appendSamples(std::vector<float>(1000, 0.0f));
        for (const auto& [index, p] : c.history) s->recordVadProbability(index, p, 100000);
        EXPECT_EQ(s->pickSplitSampleIndex(100, 100), c.expected) << c.name;
    }
    auto s = session();
    s->appendSamples(std::vector<float>(100, 0.0f));
    EXPECT_EQ(s->pickSplitSampleIndex(60, 60), 100) << "low >= high";
}

TEST(StreamSessionTest, EndSnapshotHandsOverTasksEvenWhileARectifyIsInFlight) {
    auto s = session();
    s->appendSamples(ramp(20));
    auto task = std::make_shared<vocalith_run::BackgroundTask>();
    s->attachRectifyTask(task);
    ASSERT_TRUE(s->tryClaimRectify(0));
    s->appendSamples(ramp(5));
    auto end = s->snapshotForEnd(0);
    EXPECT_FALSE(end.snapshot) << "the utterance is claimed";
    EXPECT_EQ(end.pendingTasks.size(), 1u);
    EXPECT_EQ(end.eouManager, s->eouManager());
    EXPECT_EQ(s->pendingRectifyTaskCount(), 0u);
    EXPECT_EQ(s->getUtteranceSampleCount(), 5u) << "left as it is";

    s->clearRectifyInFlight();
    auto last = s->snapshotForEnd(0);
    ASSERT_TRUE(last.snapshot);
    EXPECT_EQ(last.snapshot->ordinal, 2);
    EXPECT_EQ(last.snapshot->startSamples, 20);
    EXPECT_EQ(last.snapshot->endSamples, 25);
    EXPECT_FALSE(s->isRectifyInFlight()) << "the final snapshot sets no flag";
}

TEST(StreamSessionTest, PreviewTaskReplacementCancelsTheOldOne) {
    auto s = session();
    auto first = std::make_shared<vocalith_run::BackgroundTask>();
    s->setPreviewTask(first);
    s->setPreviewTask(nullptr);
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(s->hasPreviewTask());
}

TEST(StreamClaimRulesTest, TriggersAndForcedSplitsClaimOnlyWhatTheRulesAllow) {
    struct Case {
        const char* name;
        std::size_t utterance;    // samples received, all open
        bool forcedSplit;         // the split check instead of an end-of-utterance trigger
        bool inFlight;            // a claim of the stream is being re-transcribed
        std::vector<std::pair<std::int64_t, float>> history;
        std::optional<std::int64_t> claimedEnd;
    };
    const Case cases[] = {
        {"7999 samples at an end of utterance: no claim", 7999, false, false, {}, std::nullopt},
        {"8000 samples at an end of utterance: claimed", 8000, false, false, {}, 8000},
        {"a trigger while a claim is in flight is dropped", 20000, false, true, {}, std::nullopt},
        {"159999 samples are not split", 159999, true, false, {{50000, 0.1f}}, std::nullopt},
        {"160000 without probabilities: everything is claimed", 160000, true, false, {}, 160000},
        {"the quietest point in range is the cut", 160000, true, false, {{50000, 0.3f}, {60000, 0.1f}, {70000, 0.2f}}, 60000},
        {"the first allowed index is a cut", 160000, true, false, {{7999, 0.0f}, {8000, 0.1f}, {9000, 0.5f}}, 8000},
        {"the last allowed index is a cut", 160000, true, false, {{144000, 0.1f}, {144001, 0.0f}, {9000, 0.5f}}, 144000},
        {"no split while a claim is in flight", 170000, true, true, {}, std::nullopt},
    };
    vocalith_run::BackgroundTasks tasks;
    for (const auto& c : cases) {
        vocalith_run::testing::CapturedOutput out;
        auto s = std::make_shared<StreamSession>(3, nullptr, recognizer(), true, "320ms", 0, out.events());
        if (c.inFlight) {
            s->appendSamples(std::vector<float>(8000, 0.0f));
            ASSERT_TRUE(s->tryClaimRectify(8000));
        }
        const std::int64_t start = s->getStreamSampleClock();
        s->appendSamples(std::vector<float>(c.utterance, 0.0f));
        for (const auto& [index, p] : c.history) s->recordVadProbability(start + index, p, 1000000);
        const auto before = s->getEmittedSegmentOrdinal();
        if (c.forcedSplit) {
            vocalith_run::maybeForceFlushUtterance(s, false, tasks);
        } else {
            vocalith_run::triggerRectify(s, "eou", false, tasks);
        }
        EXPECT_EQ(s->getEmittedSegmentOrdinal() > before, c.claimedEnd.has_value()) << c.name;
        if (!c.claimedEnd) continue;
        EXPECT_EQ(s->getUtteranceStartSamples(), start + *c.claimedEnd) << c.name;
        // The claim's task reports it (the test's session has no batch recognizer).
        ASSERT_TRUE(out.waitFor([](const nlohmann::json& l) { return l["type"] == "segment-error"; })) << c.name;
        const auto lines = out.lines();
        EXPECT_EQ(lines.back()["ordinal"], before + 1) << c.name;
        if (c.forcedSplit) {
            EXPECT_EQ(lines.front(), (nlohmann::json{{"type", "eou"}, {"streamId", 3}, {"text", ""}, {"source", "max-duration"}}))
                << c.name;
        }
    }
}

TEST(StreamRegistryTest, AddReplacesAndHandsBackTheOldSession) {
    StreamRegistry registry;
    auto a = session(7);
    auto b = session(7);
    EXPECT_EQ(registry.add(a), nullptr);
    EXPECT_EQ(registry.add(b), a) << "the old session is returned for the caller to end";
    EXPECT_EQ(registry.get(7), b);
    EXPECT_EQ(registry.remove(7), b);
    EXPECT_EQ(registry.remove(7), nullptr);
    EXPECT_EQ(registry.get(7), nullptr);
}

TEST(EouStateTest, PoolRules) {
    EouState state;
    EXPECT_FALSE(state.getRoot());
    auto [none, g0] = state.checkout("320ms");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(g0, 0);
    EXPECT_FALSE(state.checkin(recognizer(), "320ms", 0)) << "no root: dropped";

    auto warm = recognizer();
    state.install("/models/eou", warm);
    EXPECT_EQ(state.generation(), 1);
    EXPECT_EQ(state.idleCount("320ms"), 1u);
    auto [got, g1] = state.checkout("320ms");
    EXPECT_EQ(got, warm);
    EXPECT_EQ(g1, 1);

    // Two idle per folder; a third is dropped; last in, first out.
    auto x = recognizer();
    auto y = recognizer();
    EXPECT_TRUE(state.checkin(x, "160ms", 1));
    EXPECT_TRUE(state.checkin(y, "160ms", 1));
    EXPECT_FALSE(state.checkin(recognizer(), "160ms", 1));
    EXPECT_EQ(state.checkout("160ms").manager, y);

    // Recognizers handed out before a clear or a new root never come back.
    state.clear();
    EXPECT_FALSE(state.getRoot());
    EXPECT_EQ(state.idleCount("160ms"), 0u);
    EXPECT_FALSE(state.checkin(got, "320ms", 1));
    state.setRoot("/models/other");
    EXPECT_EQ(state.generation(), 3);
    EXPECT_FALSE(state.checkin(got, "320ms", 2));
    EXPECT_TRUE(state.checkin(got, "320ms", 3));

    // setWarmup bypasses the limit; an absent recognizer changes nothing.
    state.setWarmup(recognizer());
    state.setWarmup(recognizer());
    state.setWarmup(nullptr);
    EXPECT_EQ(state.idleCount("320ms"), 3u);
}

}  // namespace
