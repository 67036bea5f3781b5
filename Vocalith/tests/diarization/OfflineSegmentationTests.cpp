#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>

#include "DiarizationTestSupport.hpp"
#include "asr/TaskCancellation.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineSegmentationProcessor.hpp"
#include "runtime/AudioSampleSource.hpp"

using namespace vocalith;
using diartest::append;

namespace {

class OfflineSegmentationTest : public ::testing::Test {
protected:
    SegmentationOutput run(std::vector<float> samples, const OfflineSegmentationProcessor::ChunkHandler& handler = {},
                           const std::string& bundle = "Segmentation.mlmodelc") {
        auto m = diartest::model(bundle);
        return OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::move(samples)), *m, config, handler);
    }
    OfflineDiarizerConfig config;
};

std::vector<float> weights(const SegmentationOutput& out, std::size_t window, std::size_t frame) {
    const auto row = out.speakerWeights.at(window).at(frame);
    return {row.begin(), row.end()};
}

TEST_F(OfflineSegmentationTest, EmptySourceIsNoSpeech) {
    try {
        run({});
        FAIL();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
    }
}

TEST_F(OfflineSegmentationTest, ShortSourceIsOneZeroPaddedWindow) {
    std::vector<float> audio;
    append(audio, 1.875, 0.1f, 500);  // 30000 samples, less than one step
    int calls = 0;
    const auto out = run(audio, [&](const SegmentationChunk& c) {
        EXPECT_EQ(c.chunkIndex, calls);
        ++calls;
        return SegmentationChunkContinuation::continue_;
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(out.numChunks, 1);
    EXPECT_EQ(out.chunkOffsets, std::vector<double>{0.0});
    EXPECT_EQ(out.numFrames, 100);
    EXPECT_EQ(out.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(out.frameDuration, 0.1);
    EXPECT_EQ(weights(out, 0, 0), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(weights(out, 0, 17), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(weights(out, 0, 19), (std::vector<float>{0, 0, 0}));  // the zero padding is silence
}

TEST_F(OfflineSegmentationTest, WindowsStepAndDecodePowersetClasses) {
    std::vector<float> audio;
    append(audio, 4, 0.1f, 500);   // speaker 0
    append(audio, 2, 0, 0);        // silence
    append(audio, 2, 0.2f, 1000);  // speaker 1
    append(audio, 1, 0.4f, 0);     // speakers 0 and 1
    append(audio, 1, 0.5f, 0);     // speakers 0 and 2
    append(audio, 10, 0.3f, 0);    // speaker 2; 320000 samples in all
    std::vector<std::int64_t> seen;
    const auto out = run(audio, [&](const SegmentationChunk& c) {
        seen.push_back(c.chunkIndex);
        EXPECT_DOUBLE_EQ(c.chunkOffsetSeconds, 2.0 * static_cast<double>(c.chunkIndex));
        return SegmentationChunkContinuation::continue_;
    });
    ASSERT_EQ(out.numChunks, 10);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (int c = 0; c < 10; ++c) EXPECT_DOUBLE_EQ(out.chunkOffsets[c], 2.0 * c);
    EXPECT_EQ(weights(out, 0, 10), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(weights(out, 0, 50), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(weights(out, 0, 70), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(weights(out, 0, 85), (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(weights(out, 0, 95), (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(weights(out, 1, 75), (std::vector<float>{1, 0, 1}));  // 2 s later
    EXPECT_EQ(weights(out, 5, 0), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(weights(out, 5, 99), (std::vector<float>{0, 0, 1}));  // ends exactly at the last sample
    EXPECT_EQ(weights(out, 6, 79), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(weights(out, 6, 80), (std::vector<float>{0, 0, 0}));  // zero padded
    for (const auto& window : out.logProbs)
        for (const auto& frame : window) {
            double total = 0;
            for (float l : frame) total += std::exp(l);
            ASSERT_NEAR(total, 1.0, 1e-5);
        }
}

TEST_F(OfflineSegmentationTest, FortyWindowsGoAsBatchesOf32And8WithTheSameContent) {
    // The level changes every 2 s, so frame 0 of window c shows level c % 3.
    std::vector<float> audio;
    for (int c = 0; c < 40; ++c) append(audio, 2, 0.1f * static_cast<float>(1 + c % 3), 0);
    const auto out = run(audio);
    ASSERT_EQ(out.numChunks, 40);
    for (int c = 0; c < 40; ++c) {
        std::vector<float> want(3, 0.0f);
        want[c % 3] = 1.0f;
        EXPECT_EQ(weights(out, c, 0), want) << "window " << c;
        EXPECT_EQ(weights(out, c, 19), want) << "window " << c;
    }
}

TEST_F(OfflineSegmentationTest, StoppedHandlerIsNotCalledAgainButTheOutputIsWhole) {
    std::vector<float> audio;
    append(audio, 20, 0.1f, 0);
    int calls = 0;
    const auto out = run(audio, [&](const SegmentationChunk& c) {
        ++calls;
        return c.chunkIndex == 2 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::continue_;
    });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(out.numChunks, 10);
}

TEST_F(OfflineSegmentationTest, LogProbsOutputIsReadAsItIs) {
    std::vector<float> audio;
    append(audio, 10, 0.2f, 0);
    const auto plain = run(audio);
    const auto logProbs = run(audio, {}, "SegmentationLogProbs.mlmodelc");
    ASSERT_EQ(logProbs.numChunks, 5);
    EXPECT_EQ(weights(logProbs, 0, 5), (std::vector<float>{0, 1, 0}));
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(logProbs.logProbs[0][5][k], plain.logProbs[0][5][k], 1e-4);
}

TEST_F(OfflineSegmentationTest, ExtraClassesAreCappedAtTheLastPowersetEntry) {
    diartest::Log log;
    std::vector<float> audio;
    append(audio, 10, 0.8f, 0);
    const auto out = run(audio, {}, "SegmentationNineClasses.mlmodelc");
    EXPECT_EQ(weights(out, 0, 0), (std::vector<float>{1, 1, 1}));
    EXPECT_TRUE(log.contains("Segmentation model returned 9 classes but only 8 powerset entries available"));
    EXPECT_TRUE(log.contains("Chunk 0 speaker frame counts: [100, 100, 100]"));
}

TEST_F(OfflineSegmentationTest, WritesOneProfilingLine) {
    std::vector<float> audio;
    append(audio, 12, 0.1f, 0);
    testing::internal::CaptureStderr();
    run(audio);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[Profiling] Segmentation timings: windows=6 prepareTotal=", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(OfflineSegmentationTest, CancelledTaskStops) {
    std::vector<float> audio;
    append(audio, 12, 0.1f, 0);
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    int calls = 0;
    EXPECT_THROW(run(audio,
                     [&](const SegmentationChunk&) {
                         ++calls;
                         return SegmentationChunkContinuation::continue_;
                     }),
                 CancellationError);
    EXPECT_EQ(calls, 0);
}

}  // namespace
