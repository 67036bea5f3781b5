#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VadTestSupport.hpp"
#include "vad/VadManager.hpp"

using namespace vocalith;
using vadtest::makeVad;

TEST(VadManager, ModelConstants) {
    EXPECT_EQ(VadManager::sampleRate, 16000);
    EXPECT_EQ(VadManager::chunkSize, 4096);
    EXPECT_EQ(VadState::contextLength, 64);
    const auto config = VadConfig::defaultConfig();
    EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(VadState::initial(), VadState{});
}

TEST(VadManager, OneResultPerWindowWithLastSamplePadding) {
    auto vad = makeVad();
    EXPECT_TRUE(vad->isAvailable());
    for (std::size_t n : {0u, 100u, 4096u, 4097u, 8192u, 3u * 4096u + 1u}) {
        std::vector<float> samples(n, 0.0f);
        EXPECT_EQ(vad->processAudioSamples(samples).size(), (n + 4095) / 4096) << n;
    }

    // Window 0 a ramp (peak 0.4095), then one sample of 0.5: its window is 4096 copies of it.
    std::vector<float> samples(4097);
    for (int i = 0; i < 4096; ++i) samples[i] = static_cast<float>(i) / 10000.0f;
    samples[4096] = 0.5f;
    auto results = vad->processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FLOAT_EQ(results[0].probability, 0.4095f);
    EXPECT_FLOAT_EQ(results[1].probability, 0.5f);
    EXPECT_FALSE(results[1].isVoiceActive);
    // The state is carried: the hidden state counts windows, the cell state echoes the context
    // the second window was given (the last 64 samples of the first).
    EXPECT_FLOAT_EQ(results[1].outputState.hiddenState[0], 2.0f);
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(results[1].outputState.cellState[i], samples[4032 + i]);
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(results[1].outputState.context[i], 0.5f);
    EXPECT_GE(results[1].processingTime, 0.0);
}

TEST(VadManager, ChunkPreparationAndContext) {
    auto vad = makeVad();
    // Longer than a window: cut to its first 4096 samples (the spike after them is not seen).
    std::vector<float> longChunk(5000, 0.0f);
    for (int i = 0; i < 4096; ++i) longChunk[i] = static_cast<float>(i) * 1e-4f;
    longChunk[4500] = 1.0f;
    auto r = vad->processChunk(longChunk);
    EXPECT_FLOAT_EQ(r.probability, 0.4095f);
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(r.outputState.context[i], longChunk[4032 + i]);

    // Short: padded with its last sample, so the context is 64 copies of it.
    std::vector<float> shortChunk{0.1f, -0.3f, 0.2f};
    r = vad->processChunk(shortChunk);
    EXPECT_FLOAT_EQ(r.probability, 0.3f);
    for (float v : r.outputState.context) EXPECT_FLOAT_EQ(v, 0.2f);

    r = vad->processChunk(std::vector<float>{});
    EXPECT_FLOAT_EQ(r.probability, 0.0f);
    EXPECT_EQ(r.outputState.context, (std::array<float, 64>{}));

    // The given state reaches the model: its context comes back in the cell state.
    VadState state;
    for (int i = 0; i < 64; ++i) state.context[i] = static_cast<float>(i);
    state.hiddenState[0] = 41.0f;
    r = vad->processChunk(shortChunk, state);
    EXPECT_FLOAT_EQ(r.outputState.hiddenState[0], 42.0f);
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(r.outputState.cellState[i], static_cast<float>(i));
}

TEST(VadManager, ThresholdIsInclusive) {
    auto vad = makeVad(0.85f);
    EXPECT_TRUE(vad->processChunk(std::vector<float>(4096, 0.85f)).isVoiceActive);
    EXPECT_FALSE(vad->processChunk(std::vector<float>(4096, 0.8499f)).isVoiceActive);
}

TEST(VadManager, OutputsAreFoundByNameInAnyLetterCase) {
    auto vad = makeVad(0.85f, "Renamed.mlmodelc");
    auto r = vad->processChunk(std::vector<float>(4096, 0.25f));
    EXPECT_FLOAT_EQ(r.probability, 0.25f);
    EXPECT_FLOAT_EQ(r.outputState.hiddenState[0], 1.0f);
}

TEST(VadManager, ModelFailuresAreReported) {
    struct Case {
        const char* bundle;
        const char* logLine;
    };
    for (const Case& c : {Case{"NoCellState.mlmodelc", "No new cell state output found"},
                          Case{"ShortState.mlmodelc", "No new hidden state output found"}}) {
        auto vad = makeVad(0.85f, c.bundle);
        testing::internal::CaptureStderr();
        try {
            vad->processChunk(std::vector<float>(4096, 0.5f));
            ADD_FAILURE() << c.bundle;
        } catch (const VadError& e) {
            EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed);
            EXPECT_NE(std::string(e.what()).find("Model processing failed: "), std::string::npos);
        }
        // The detector stays usable for the next call.
        EXPECT_THROW(vad->processChunk(std::vector<float>(10, 0.0f)), VadError);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.logLine), std::string::npos) << err;
    }

    VadManager unloaded(VadConfig{}, std::shared_ptr<platform::coreml::MLModel>{});
    EXPECT_FALSE(unloaded.isAvailable());
    try {
        unloaded.processChunk(std::vector<float>(4096, 0.0f));
        ADD_FAILURE();
    } catch (const VadError& e) {
        EXPECT_EQ(e.errorCase(), VadError::Case::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
    EXPECT_STREQ(VadError::modelProcessingFailed("x").what(), "Model processing failed: x");
}

TEST(VadManager, SegmentsOfARecording) {
    auto vad = makeVad();
    // Windows 4-7 and 14-15 are tone bursts above the threshold, everything else silence.
    std::vector<float> levels(20, 0.0f);
    for (int i : {4, 5, 6, 7, 14, 15}) levels[i] = 0.9f;
    auto samples = vadtest::windowsOfLevels(levels);
    auto segments = vad->segmentSpeech(samples);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (VadSegment{(16384 - 1600) / 16000.0, (32768 + 1600) / 16000.0}));
    EXPECT_EQ(segments[1], (VadSegment{(57344 - 1600) / 16000.0, (65536 + 1600) / 16000.0}));

    auto pieces = vad->segmentSpeechAudio(samples);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 32768u + 1600u - (16384u - 1600u));
    EXPECT_EQ(pieces[1].size(), 65536u + 1600u - (57344u - 1600u));
    EXPECT_EQ(pieces[0].front(), samples[16384 - 1600]);
    EXPECT_EQ(pieces[1].back(), samples[65536 + 1600 - 1]);

    EXPECT_TRUE(vad->segmentSpeech(std::vector<float>{}).empty());
    EXPECT_TRUE(vad->segmentSpeech(vadtest::windowsOfLevels(std::vector<float>(8, 0.0f))).empty());
}
