#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "DiarizationTestSupport.hpp"
#include "SortformerTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/SortformerDiarizer.hpp"
#include "diarization/SortformerError.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using sortformertest::package;
using sortformertest::script;
using sortformertest::Turn;
using sortformertest::turns;

namespace {

std::unique_ptr<SortformerDiarizer> streamingDiarizer() {
    auto d = std::make_unique<SortformerDiarizer>(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault());
    d->initialize(package("Sortformer_v2.1"), platform::coreml::MLComputeUnits::cpuOnly);
    return d;
}

}  // namespace

TEST(SortformerDiarizer, FirstChunkNeedsItsFullRightContext) {
    auto d = streamingDiarizer();
    const auto audio = script({{2.0, 1}});
    d->addAudio(std::vector<float>(audio.begin(), audio.begin() + 16679));
    EXPECT_FALSE(d->process());
    d->addAudio(std::vector<float>(audio.begin() + 16679, audio.begin() + 16680));
    auto u = d->process();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->chunkResult.startFrame, 0);
    EXPECT_EQ(u->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(u->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(d->numFramesProcessed(), 6);
    EXPECT_GT(u->chunkResult.probability(1, 3, 4), 0.5f);
    EXPECT_LT(u->chunkResult.probability(0, 3, 4), 0.5f);
}

TEST(SortformerDiarizer, StreamedScriptGivesTheScriptedSpeakers) {
    auto d = streamingDiarizer();
    const auto audio = script({{1.5, 0}, {1.0, -1}, {1.5, 2}, {1.0, 1}});
    for (std::size_t at = 0; at < audio.size(); at += 3000) {
        const std::size_t n = std::min<std::size_t>(3000, audio.size() - at);
        d->process(std::vector<float>(audio.begin() + at, audio.begin() + at + n), std::nullopt);
    }
    d->finalizeSession();
    const auto got = turns(d->timeline());
    ASSERT_EQ(got.size(), 3u);
    const Turn want[] = {{0, 0.0f, 1.5f}, {2, 2.5f, 4.0f}, {1, 4.0f, 5.0f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].slot, want[i].slot) << i;
        EXPECT_NEAR(got[i].start, want[i].start, 0.2) << i;
        EXPECT_NEAR(got[i].end, want[i].end, 0.5) << i;  // the last half chunk may yield nothing
    }
    // The first turn went through FIFO into the speaker cache.
    EXPECT_GT(d->state().spkcacheLength, 0);
}

TEST(SortformerDiarizer, LifecycleAndDroppedAudio) {
    vocalith::test::LogCapture log;
    SortformerDiarizer bare(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault());
    EXPECT_FALSE(bare.isAvailable());
    EXPECT_THROW(bare.process(), SortformerError);
    EXPECT_THROW(bare.finalizeSession(), SortformerError);
    EXPECT_NEAR(bare.modelFrameHz(), 12.5, 1e-5);

    auto d = streamingDiarizer();
    EXPECT_TRUE(d->isAvailable());
    // Too short for any chunk: no update, but the timeline is finalised.
    d->addAudio(script({{0.5, 0}}));
    EXPECT_FALSE(d->finalizeSession());
    EXPECT_FALSE(d->finalizeSession());
    const std::string warning = "Audio added after finalizeSession is ignored; call reset() to start a new session";
    d->addAudio(script({{2.0, 0}}));
    d->addAudio(script({{2.0, 0}}));
    EXPECT_FALSE(d->process());
    EXPECT_EQ(log.count(warning), 1);
    d->reset();
    d->addAudio(script({{2.0, 0}}));
    EXPECT_TRUE(d->process());
    EXPECT_TRUE(d->finalizeSession());
    d->addAudio(script({{0.1, 0}}));
    EXPECT_EQ(log.count(warning), 2);
    d->cleanup();
    EXPECT_FALSE(d->isAvailable());
    EXPECT_THROW(d->process(), SortformerError);
}

TEST(SortformerDiarizer, SourceRatesAreConvertedOnlyWhenTheyDiffer) {
    auto d = streamingDiarizer();
    const auto at48k = std::vector<float>(48000, 0.0f);
    d->addAudio(at48k, 48000.0);
    d->addAudio(script({{1.2, 0}}), 16000.0);
    auto u = d->process();
    ASSERT_TRUE(u);
    // About 1 s of silence, then the tone: the first chunk's frames are silent.
    EXPECT_LT(u->chunkResult.probability(0, 0, 4), 0.5f);
    // ~35,200 samples at 16 kHz: the first chunk and two more of 7,680 samples each.
    EXPECT_EQ(d->numFramesProcessed(), 18);
    // Without a rate the same samples count as 16 kHz: 67,200 samples, seven chunks.
    d->reset();
    d->addAudio(at48k, std::nullopt);
    d->addAudio(script({{1.2, 0}}));
    d->process();
    EXPECT_EQ(d->numFramesProcessed(), 42);
}

TEST(SortformerDiarizer, WholeBufferDiarizationAndProgress) {
    auto d = streamingDiarizer();
    const auto audio = script({{1.5, 0}, {1.0, -1}, {1.5, 2}});
    std::vector<std::array<std::int64_t, 3>> calls;
    auto& t = d->processComplete(audio, std::nullopt, std::nullopt, true,
                                 [&](std::int64_t a, std::int64_t b, std::int64_t c) { calls.push_back({a, b, c}); });
    EXPECT_EQ(&t, &d->timeline());
    const auto got = turns(t);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].slot, 0);
    EXPECT_NEAR(got[0].end, 1.5f, 0.2);
    EXPECT_EQ(got[1].slot, 2);
    EXPECT_NEAR(got[1].start, 2.5f, 0.2);
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i][2], static_cast<std::int64_t>(i + 1));
        EXPECT_LE(calls[i][0], calls[i][1]);
        EXPECT_EQ(calls[i][1], static_cast<std::int64_t>(audio.size()));
    }
    EXPECT_EQ(d->numFramesProcessed(), t.numFinalizedFrames());

    // Too short for a chunk: no predictions, no segments.
    d->processComplete(script({{0.5, 1}}), std::nullopt, false);
    EXPECT_EQ(d->numFramesProcessed(), 0);
    EXPECT_FALSE(d->timeline().hasSegments());
}

TEST(SortformerDiarizer, StreamingAfterProcessCompleteStartsAtTheRightFrame) {
    // The stand-in's probabilities depend only on each frame's own audio, so a stream after a
    // whole-buffer run must give exactly what a fresh stream gives for the same audio.
    const auto audio = script({{0.52, -1}, {1.5, 3}, {0.3, -1}});
    auto fresh = streamingDiarizer();
    auto expected = fresh->process(audio, std::nullopt);
    ASSERT_TRUE(expected);
    auto d = streamingDiarizer();
    d->processComplete(script({{2.0, 1}}));
    auto got = d->process(audio, std::nullopt);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->chunkResult.finalizedFrameCount, expected->chunkResult.finalizedFrameCount);
    for (std::int64_t f = 0; f < got->chunkResult.finalizedFrameCount; ++f)
        for (std::int64_t s = 0; s < 4; ++s)
            ASSERT_NEAR(got->chunkResult.finalizedPredictions[f * 4 + s],
                        expected->chunkResult.finalizedPredictions[f * 4 + s], 1e-4)
                << f << " " << s;
}

// Without keepingEnrolledSpeakers a second whole-buffer run after a first one starts fresh:
// nothing of the first recording's speakers, names or learned state reaches it.
TEST(SortformerDiarizer, ProcessCompleteTwiceStartsFreshEachTime) {
    const auto first = script({{3.0, 0}, {1.0, 2}});
    const auto second = script({{3.0, 1}});
    auto reference = streamingDiarizer();
    reference->processComplete(second);
    const auto want = reference->state();
    ASSERT_GT(want.spkcacheLength + want.fifoLength, 0);

    auto d = streamingDiarizer();
    d->processComplete(first);
    ASSERT_TRUE(d->timeline().speakers().count(0));
    d->timeline().upsertSpeaker("Ann", 0);
    auto& t = d->processComplete(second);
    EXPECT_FALSE(t.speakers().count(0));
    EXPECT_FALSE(t.speakers().count(2));
    ASSERT_TRUE(t.speakers().count(1));
    EXPECT_FALSE(t.speakers().at(1)->name());
    const auto got = d->state();
    EXPECT_EQ(got.spkcacheLength, want.spkcacheLength);
    EXPECT_EQ(got.fifoLength, want.fifoLength);
    EXPECT_EQ(got.spkcache, want.spkcache);
    EXPECT_EQ(got.fifo, want.fifo);
    EXPECT_EQ(d->numFramesProcessed(), reference->numFramesProcessed());
}

TEST(SortformerDiarizer, Enrollment) {
    vocalith::test::LogCapture log;
    auto d = streamingDiarizer();
    EXPECT_FALSE(d->enrollSpeaker({}, std::nullopt, "Ann"));
    EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Ann' because no speech detected"));
    EXPECT_FALSE(d->enrollSpeaker(script({{1.0, 2}}), std::nullopt, "Ann"));
    EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Ann': not enough audio was provided. Please provide at "
                             "least 1.04 seconds of speech."));

    auto ann = d->enrollSpeaker(script({{5.0, 2}}), std::nullopt, "Ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->index(), 2);
    EXPECT_EQ(ann->name(), "Ann");
    EXPECT_TRUE(log.contains("Enrolled speaker named 'Ann' from 80000 samples (5.0s), spkcache="));
    EXPECT_FALSE(d->timeline().hasSegments());
    EXPECT_EQ(d->numFramesProcessed(), 0);

    EXPECT_FALSE(d->enrollSpeaker(script({{5.0, 2}}), std::nullopt, "Bob"));
    EXPECT_TRUE(log.contains("Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Ann' at index 2 "
                             "and overwritingAssignedSpeakerName=false"));
    EXPECT_EQ(d->timeline().speakers().at(2)->name(), "Ann");
    auto bob = d->enrollSpeaker(script({{5.0, 2}}), std::nullopt, "Bob", true);
    ASSERT_TRUE(bob);
    EXPECT_TRUE(log.contains("Newly-enrolled speaker named 'Bob' will overwrite the old one named Ann at index 2"));
    EXPECT_EQ(d->timeline().speakers().at(2)->name(), "Bob");

    // Silence long enough for chunks: no slot, the summary line all the same, speakers kept.
    log.clear();
    EXPECT_FALSE(d->enrollSpeaker(script({{3.0, -1}}), std::nullopt, std::nullopt));
    EXPECT_TRUE(log.contains("Failed to enroll speaker (no name) because no speech detected"));
    EXPECT_TRUE(log.contains("Enrolled speaker (no name) from 48000 samples"));
    EXPECT_EQ(d->timeline().speakers().size(), 1u);

    // processComplete right after keeps the enrolled name; with false it starts fresh.
    auto& t = d->processComplete(script({{2.0, 2}}));
    ASSERT_TRUE(t.speakers().count(2));
    EXPECT_EQ(t.speakers().at(2)->name(), "Bob");
    EXPECT_FALSE(t.speakers().at(2)->finalizedSegments().empty());
    auto& fresh = d->processComplete(script({{2.0, 2}}), std::nullopt, false);
    ASSERT_TRUE(fresh.speakers().count(2));
    EXPECT_FALSE(fresh.speakers().at(2)->name());
    d->reset();
    EXPECT_TRUE(d->timeline().speakers().empty());
}
