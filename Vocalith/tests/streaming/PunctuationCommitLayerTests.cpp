#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "streaming/PunctuationCommitLayer.hpp"

using namespace vocalith;
using namespace std::chrono_literals;

TEST(PunctuationCommitLayer, PartialTextTable) {
    struct Case {
        std::vector<std::string> partials;
        std::string committed, ghost, total;
        std::optional<CommitReason> reason;
    };
    const Case cases[] = {
        {{"Hello world. How"}, "Hello world. ", "How", "Hello world. How", CommitReason::punctuation(U'.')},
        {{"Hello world."}, "Hello world. ", "", "Hello world. ", CommitReason::punctuation(U'.')},
        {{"One. Two? Three"}, "One. Two? ", "Three", "One. Two? Three", CommitReason::punctuation(U'?')},
        {{"Wow!   next"}, "Wow!   ", "next", "Wow!   next", CommitReason::punctuation(U'!')},
        {{"Hello"}, "", "Hello", "Hello", std::nullopt},
        // Text since the last commit
        {{"Hi.", "there you"}, "Hi. ", "there you", "Hi. there you", std::nullopt},
        {{"Hi. the", "there. And"}, "Hi. there. ", "And", "Hi. there. And", CommitReason::punctuation(U'.')},
        // Cumulative partials, as the package's recognizers deliver them: the committed text is not repeated
        {{"Hi. the", "Hi. there you"}, "Hi. ", "there you", "Hi. there you", std::nullopt},
        {{"Hi. the", "Hi. there. And so"}, "Hi. there. ", "And so", "Hi. there. And so",
         CommitReason::punctuation(U'.')},
        {{"Hello world.", "Hello world. How are you? Fine"}, "Hello world. How are you? ", "Fine",
         "Hello world. How are you? Fine", CommitReason::punctuation(U'?')},
        {{"Hello world.", "Hello world."}, "Hello world. ", "", "Hello world. ", std::nullopt},
    };
    for (const auto& c : cases) {
        PunctuationCommitLayer layer(60.0);
        CommitLayerUpdate last;
        for (const auto& p : c.partials) last = layer.processPartialText(p);
        SCOPED_TRACE(c.partials.back());
        EXPECT_EQ(last.committedText, c.committed);
        EXPECT_EQ(last.ghostText, c.ghost);
        EXPECT_EQ(last.totalText, c.total);
        EXPECT_EQ(last.lastCommitReason, c.reason);
    }
}

TEST(PunctuationCommitLayer, EndOfUtteranceManualCommitAndReset) {
    PunctuationCommitLayer layer(60.0);
    std::vector<CommitLayerUpdate> seen;
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) { seen.push_back(u); });
    layer.processPartialText("Hi.");
    layer.processPartialText("there");
    auto eou = layer.processEOU();
    EXPECT_EQ(eou.committedText, "Hi. there");
    EXPECT_EQ(eou.ghostText, "");
    EXPECT_EQ(eou.totalText, "Hi. there");
    EXPECT_EQ(eou.lastCommitReason, CommitReason::endOfUtterance());
    auto again = layer.processEOU();
    EXPECT_EQ(again.committedText, "Hi. there");
    EXPECT_EQ(again.lastCommitReason, CommitReason::endOfUtterance());
    layer.processPartialText("more");
    auto manual = layer.manualCommit();
    EXPECT_EQ(manual.committedText, "Hi. there more");
    EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());
    layer.reset();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen.back().committedText, "");
    EXPECT_EQ(seen.back().ghostText, "");
    EXPECT_EQ(seen.back().totalText, "");
    EXPECT_FALSE(seen.back().lastCommitReason);
    EXPECT_FALSE(CommitReason::punctuation(U'.') == CommitReason::punctuation(U'?'));
    EXPECT_FALSE(CommitReason::manualCommit() == CommitReason::endOfUtterance());
}

namespace {
struct Recorder {
    std::mutex mutex;
    std::vector<CommitLayerUpdate> updates;
    void operator()(const CommitLayerUpdate& u) {
        std::lock_guard lock(mutex);
        updates.push_back(u);
    }
    std::vector<CommitLayerUpdate> timeouts() {
        std::lock_guard lock(mutex);
        std::vector<CommitLayerUpdate> out;
        for (const auto& u : updates) {
            if (u.lastCommitReason == CommitReason::debounceTimeout()) out.push_back(u);
        }
        return out;
    }
};
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}
}  // namespace

// A recognizer's cumulative partial over a long dictation, with ends of utterance between its
// sentences: the layer's total is always the partial, nothing is committed twice (the committed
// text never outgrows the partial, so a partial late in the stream costs what an early one does),
// and a commit at punctuation after an end of utterance keeps its words apart as that commit did.
TEST(PunctuationCommitLayer, ACumulativePartialIsCommittedOnceThroughEndsOfUtterance) {
    PunctuationCommitLayer layer(60.0);
    std::string partial;
    for (int word = 0; word < 3000; ++word) {
        partial += (partial.empty() ? "w" : " w") + std::to_string(word);
        if (word % 12 == 11) partial += word % 24 == 23 ? "?" : ".";
        const auto u = layer.processPartialText(partial);
        ASSERT_EQ(u.totalText, partial + (u.ghostText.empty() ? " " : "")) << "word " << word;
        if (word % 5 == 4) {
            const auto eou = layer.processEOU();
            ASSERT_EQ(eou.ghostText, "");
            ASSERT_EQ(eou.committedText.substr(0, partial.size()), partial) << "word " << word;
            ASSERT_LE(eou.committedText.size(), partial.size() + 1);
        }
    }
    PunctuationCommitLayer fresh(60.0);
    fresh.processPartialText("Hi there");
    fresh.processEOU();
    EXPECT_EQ(fresh.processPartialText("Hi there you").totalText, "Hi there you");
    EXPECT_EQ(fresh.processPartialText("Hi there you. And").committedText, "Hi there you. ");
}

// After a commit that leaves no white space at the end of the committed text, the next partial
// is shown and committed as the recognizer gave it: a cumulative one with its own space (or with
// none, when it goes on with the last word), a fresh utterance's apart from what came before.
TEST(PunctuationCommitLayer, TextAfterAnEndOfUtteranceKeepsThePartialsSpacing) {
    const std::string eou = "<eou>", manual = "<manual>";
    struct Case {
        std::vector<std::string> steps;  // partial texts, ends of utterance and manual commits
        std::string committed, total;
    };
    const Case cases[] = {
        {{"Hi there", eou, "Hi there you"}, "Hi there", "Hi there you"},
        {{"Hi there", eou, "Hi there you. And"}, "Hi there you. ", "Hi there you. And"},
        {{"Hi there", eou, "Hi therefore"}, "Hi there", "Hi therefore"},
        {{"Hi there", eou, "Hi therefore", eou}, "Hi therefore", "Hi therefore"},
        {{"Hi there", eou, "Hi therefore. So"}, "Hi therefore. ", "Hi therefore. So"},
        {{"Hi there", eou, "Hi therefore", manual, "Hi therefore we go"}, "Hi therefore", "Hi therefore we go"},
        {{"Hi there", eou, "you"}, "Hi there", "Hi there you"},
        {{"Hi there", eou, "you", eou}, "Hi there you", "Hi there you"},
        {{"Hi there", manual, "more. Yes"}, "Hi there more. ", "Hi there more. Yes"},
        {{"Hi. the", "there", eou, "Hi. there now"}, "Hi. there", "Hi. there now"},
    };
    for (const auto& c : cases) {
        PunctuationCommitLayer layer(60.0);
        CommitLayerUpdate last;
        for (const auto& step : c.steps) {
            last = step == eou      ? layer.processEOU()
                   : step == manual ? layer.manualCommit()
                                    : layer.processPartialText(step);
        }
        SCOPED_TRACE(c.steps.back());
        EXPECT_EQ(last.committedText, c.committed);
        EXPECT_EQ(last.totalText, c.total);
    }
}

TEST(PunctuationCommitLayer, QuietPeriodCommitsGhostOnce) {
    Recorder recorder;
    PunctuationCommitLayer layer(0.05);
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) { recorder(u); });
    layer.processPartialText("Hello");
    ASSERT_TRUE(waitFor([&] { return !recorder.timeouts().empty(); }, 3000ms));
    auto t = recorder.timeouts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].committedText, "Hello");
    EXPECT_EQ(t[0].ghostText, "");
    EXPECT_EQ(layer.committedText(), "Hello");
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(recorder.timeouts().size(), 1u);
}

TEST(PunctuationCommitLayer, NewPartialRestartsQuietPeriodAndPunctuationStartsNone) {
    Recorder recorder;
    PunctuationCommitLayer layer(0.3);
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) { recorder(u); });
    const auto g0 = layer.debounceGeneration();
    layer.processPartialText("Hel");
    layer.processPartialText("Hello");
    EXPECT_GT(layer.debounceGeneration(), g0 + 1);
    layer.processPartialText("Hello.");  // punctuation: the pending timer is stale, none starts
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(recorder.timeouts().empty());
    EXPECT_EQ(layer.committedText(), "Hello. ");
}

TEST(PunctuationCommitLayer, TimeoutSwitchOffKeepsGhost) {
    Recorder recorder;
    PunctuationCommitLayer layer(0.02, {U'.'}, false);
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) { recorder(u); });
    layer.processPartialText("waiting");
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(recorder.timeouts().empty());
    EXPECT_EQ(layer.ghostText(), "waiting");
    EXPECT_EQ(layer.manualCommit().committedText, "waiting");
}

TEST(PunctuationCommitLayer, DestroyedWithPendingTimer) {
    std::atomic<int> calls{0};
    {
        PunctuationCommitLayer layer(0.05);
        layer.setUpdateCallback([&](const CommitLayerUpdate&) { ++calls; });
        layer.processPartialText("bye");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);  // the partial only; the released layer's timer commits nothing
}

TEST(PunctuationCommitLayer, NonAsciiMarks) {
    PunctuationCommitLayer layer(60.0, {U'。', U'？'});
    auto u = layer.processPartialText("你好。世界");
    EXPECT_EQ(u.committedText, "你好。 ");
    EXPECT_EQ(u.ghostText, "世界");
    EXPECT_EQ(u.lastCommitReason, CommitReason::punctuation(U'。'));
}
