#include <gtest/gtest.h>

#include "ScriptedEngine.hpp"
#include "StreamSession.hpp"

using namespace wordloom;
using namespace wordloom::testing;

TEST(StreamSession, AgreementExamples) {
    std::vector<std::int32_t> committed;
    EXPECT_EQ(StreamSession::agree(committed, {5, 6, 7}, {5, 6, 8, 9}), 2u);
    EXPECT_EQ(committed, (std::vector<std::int32_t>{5, 6}));
    committed = {5, 6};
    EXPECT_FALSE(StreamSession::agree(committed, {5, 6, 9}, {5, 7, 8}));
    EXPECT_EQ(committed, (std::vector<std::int32_t>{5, 6}));
    committed = {5, 6};
    EXPECT_EQ(StreamSession::agree(committed, {5, 7, 8}, {5, 7, 8, 9}), 3u);
    EXPECT_EQ(committed, (std::vector<std::int32_t>{5, 7, 8}));
    EXPECT_EQ(StreamSession::commonPrefixLength({}, {1}), 0u);
}

namespace {

struct Rig {
    ScriptedEngine engine;
    CohereTranscriber transcriber{engine};
    std::unique_ptr<StreamSession> session;
    explicit Rig(LanguageOptions o = {}) { session = std::make_unique<StreamSession>(1, o, transcriber); }
    std::optional<StreamUpdate> feed(const std::vector<float>& a) {
        session->enqueue(a);
        return session->poll();
    }
};

// Each decoded window yields one id per whole second of audio it holds (w0, w1, ...).
std::vector<std::int32_t> secondsOf(const std::vector<float>& a) {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i + 16000 <= a.size(); i += 16000) ids.push_back(static_cast<std::int32_t>(ids.size()));
    return ids;
}

}  // namespace

TEST(StreamSession, RollingDecodesCommitAgreedIdsAndPausesCommit) {
    Rig rig;
    rig.engine.decode = [](const std::vector<float>& a, const std::string&) { return secondsOf(a); };
    auto u = rig.feed(speech(1.2));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->finalText, "");
    EXPECT_EQ(u->nonFinalText, "w0");
    EXPECT_TRUE(rig.session->committedTokens().empty());
    u = rig.feed(speech(1.0));
    ASSERT_TRUE(u);
    EXPECT_EQ(rig.session->committedTokens(), (std::vector<std::int32_t>{0}));  // agreed by two decodes
    EXPECT_EQ(u->nonFinalText, "w0 w1");
    // 0.5 s of silence does not commit; 0.6 s does, keeping 150 ms of it.
    u = rig.feed(silence(0.5));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->commit);
    u = rig.feed(silence(0.1));
    ASSERT_FALSE(u);  // not 0.4 s of new audio yet
    rig.session->enqueue(silence(0.4));
    u = rig.session->poll();
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->commit);
    EXPECT_EQ(u->nonFinalText, "");
    EXPECT_DOUBLE_EQ(u->commit->start, 0.0);
    EXPECT_NEAR(u->commit->end, 2.2 + 0.15, 0.04);
    EXPECT_EQ(u->finalText, u->commit->text);
    EXPECT_FALSE(u->finalText.empty());
}

TEST(StreamSession, SilenceIsTrimmedAndLongSpeechIsCutAt20Seconds) {
    Rig rig;
    EXPECT_FALSE(rig.feed(silence(3)));
    rig.session->enqueue(speech(0.3));
    EXPECT_FALSE(rig.session->hasWork());  // under 0.4 s of new audio
    // Uninterrupted speech with one quiet 100 ms stretch, 15.5 s into the window (which starts with
    // the 0.25 s kept of the silence and the 0.3 s of speech).
    std::vector<float> a = speech(21);
    for (std::size_t i = 239200; i < 239200 + 1600; ++i) a[i] = 0.0f;
    std::optional<StreamUpdate> last;
    for (std::size_t at = 0; at < a.size(); at += 8000) {
        const std::vector<float> part(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), at + 8000)));
        if (auto u = rig.feed(part); u && u->commit) last = u;
    }
    ASSERT_TRUE(last);
    const double windowStartSeconds = 3.0 - 0.25;
    EXPECT_NEAR(last->commit->start, windowStartSeconds, 1e-9);
    EXPECT_NEAR(last->commit->end, windowStartSeconds + 15.55, 1e-9);  // the middle of the quiet stretch
}

TEST(StreamSession, FinishTranscribesShortStreamsWholeAndFallsBackForTinyOnes) {
    {
        LanguageOptions o;
        o.fallback = "de";
        Rig rig(o);
        rig.session->enqueue(speech(0.0999));
        const auto r = rig.session->finish();
        EXPECT_EQ(r.text, "");
        EXPECT_TRUE(r.segments.empty());
        EXPECT_EQ(r.language, "de");
    }
    {
        Rig rig;
        rig.engine.decode = [](const std::vector<float>& a, const std::string&) { return secondsOf(a); };
        rig.feed(speech(10));
        const auto r = rig.session->finish();
        ASSERT_EQ(r.segments.size(), 1u);
        EXPECT_EQ(r.text, "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9");  // all ten seconds at once
        EXPECT_EQ(rig.session->totalSamples(), 160000);
    }
}

TEST(StreamSession, RollingLanguageSettlesOnTheSecondConfidentDetection) {
    Rig rig;
    rig.engine.detect = [](const std::vector<float>&) { return LanguageDetection{"de", 0.95}; };
    rig.feed(speech(2.6));
    ASSERT_FALSE(rig.engine.decodedLanguages.empty());
    EXPECT_EQ(rig.engine.decodedLanguages.back(), "en");
    EXPECT_FALSE(rig.session->languageConfident());
    rig.feed(speech(0.5));
    EXPECT_EQ(rig.engine.decodedLanguages.back(), "de");
    EXPECT_TRUE(rig.session->languageConfident());
    const int detections = rig.engine.detections;
    rig.feed(speech(0.5));
    EXPECT_EQ(rig.engine.detections, detections);  // settled: no more detection
}

// However large the frames, a poll (one tick's work for a stream) encodes at most the 20 s window;
// the rest of the audio waits in the inbox for the following polls and none of it is lost.
TEST(StreamSession, LargeFramesAreDecodedInBoundedPieces) {
    const std::vector<std::vector<double>> frameShapes = {{600.0}, {45.0, 45.0, 45.0}, {19.9, 0.5, 30.0}};
    for (const auto& frames : frameShapes) {
        Rig rig;
        rig.engine.decode = [](const std::vector<float>& a, const std::string&) { return secondsOf(a); };
        double seconds = 0;
        std::int64_t expected = 0;
        for (double f : frames) {
            const auto audio = speech(f);
            rig.session->enqueue(audio);
            seconds += f;
            expected += static_cast<std::int64_t>(audio.size());
        }
        int polls = 0;
        std::size_t mostInOnePoll = 0;
        while (rig.session->hasWork() && polls < 1000) {
            const std::size_t before = rig.engine.encodedLengths.size();
            rig.session->poll();
            ++polls;
            std::size_t encoded = 0;
            for (std::size_t i = before; i < rig.engine.encodedLengths.size(); ++i) encoded += rig.engine.encodedLengths[i];
            mostInOnePoll = std::max(mostInOnePoll, encoded);
        }
        EXPECT_FALSE(rig.session->hasWork()) << frames.size();
        EXPECT_LE(mostInOnePoll, 20u * 16000u) << frames.size();
        EXPECT_GT(polls, static_cast<int>(seconds / 20.0)) << frames.size();
        const TranscriptionResult r = rig.session->finish();
        EXPECT_EQ(rig.session->totalSamples(), expected);
        // The committed segments reach the end of the audio.
        ASSERT_FALSE(r.segments.empty());
        EXPECT_NEAR(r.segments.back().end, static_cast<double>(expected) / 16000.0, 0.01) << frames.size();
    }
}

// Twenty minutes of utterances with pauses between them: every update's final text is the join of
// every segment committed so far, kept up as segments are committed rather than joined anew, and
// the finished stream's text is the same join.
TEST(StreamSession, TheFinalTextOfALongStreamIsItsCommitsJoined) {
    Rig rig;
    rig.engine.decode = [](const std::vector<float>& a, const std::string&) { return secondsOf(a); };
    const auto utterance = concat({speech(2.5), silence(1.0)});
    std::vector<std::pair<std::string, std::string>> commits;
    std::size_t updates = 0;
    for (int n = 0; n < 340; ++n) {
        for (std::size_t at = 0; at < utterance.size(); at += 8000) {
            const auto end = std::min(utterance.size(), at + 8000);
            const auto u = rig.feed(std::vector<float>(utterance.begin() + static_cast<std::ptrdiff_t>(at),
                                                       utterance.begin() + static_cast<std::ptrdiff_t>(end)));
            if (!u) continue;
            ++updates;
            if (u->commit) commits.emplace_back(u->commit->text, u->commit->language);
            ASSERT_EQ(u->finalText, CohereTranscriber::joinTexts(commits)) << "utterance " << n;
        }
    }
    EXPECT_GT(commits.size(), 300u);
    EXPECT_GT(updates, 600u);
    EXPECT_EQ(rig.session->finish().text, CohereTranscriber::joinTexts(commits));
}

// A host that sends faster than the ticks decode leaves a backlog in the inbox that grows with the
// stream's age. Each poll takes at most a window's worth from its front; what stays behind must not
// be moved again on every poll, or a poll costs the whole backlog.
TEST(StreamSession, ABacklogIsTakenWithoutMovingWhatStaysBehind) {
    for (const double perPoll : {0.0, 17.5, 60.0}) {
        Rig rig;
        rig.engine.decode = [](const std::vector<float>& a, const std::string&) { return secondsOf(a); };
        const auto utterance = concat({speech(3.0), silence(1.1)});
        std::size_t sent = 0;
        int polls = 0;
        const auto frame = [&](std::size_t i) {
            const std::size_t at = (i * 320) % utterance.size();
            const std::size_t n = std::min<std::size_t>(320, utterance.size() - at);
            rig.session->enqueue(std::span<const float>(utterance).subspan(at, n));
            sent += n;
        };
        // Twenty minutes of 20 ms frames, `perPoll` seconds of them between polls (all at once for 0).
        const std::size_t frames = 20 * 60 * 50;
        const auto framesPerPoll = static_cast<std::size_t>(perPoll * 50);
        for (std::size_t i = 0; i < frames; ++i) {
            frame(i);
            if (framesPerPoll && (i + 1) % framesPerPoll == 0) {
                rig.session->poll();
                ++polls;
            }
        }
        while (rig.session->hasWork() && polls < 100000) {
            rig.session->poll();
            ++polls;
        }
        EXPECT_FALSE(rig.session->hasWork()) << perPoll;
        EXPECT_LE(rig.session->inboxSamplesMoved(), sent) << perPoll;
        const TranscriptionResult r = rig.session->finish();
        EXPECT_EQ(rig.session->totalSamples(), static_cast<std::int64_t>(sent)) << perPoll;
        ASSERT_FALSE(r.segments.empty());
        EXPECT_NEAR(r.segments.back().end, static_cast<double>(sent) / 16000.0, 1.2) << perPoll;
    }
}
