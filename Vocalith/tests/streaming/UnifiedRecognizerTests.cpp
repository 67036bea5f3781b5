#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "UnifiedTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "streaming/StreamingEouAsrManager.hpp"
#include "streaming/StreamingModelVariant.hpp"
#include "streaming/StreamingUnifiedAsrManager.hpp"
#include "streaming/UnifiedAsrManager.hpp"
#include "streaming/UnifiedRnntDecoder.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using unifiedtest::modelFolder;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

const fs::path alwaysEmitFolder = fs::path(TAVRO_TEST_MODELS_DIR) / "parakeet-unified-always-emit";

// An encoder output whose channel 0 is the frame index, as the stand-in encoder writes it.
platform::coreml::MLMultiArrayPtr encoded(std::int64_t frames) {
    auto array = MLMultiArray::make({1, 2, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) array->mutableData<float>()[t] = static_cast<float>(t);
    return array;
}

UnifiedRnntDecoder decoderFrom(const fs::path& folder) {
    return UnifiedRnntDecoder(MLModel::load(folder / "parakeet_unified_decoder.mlmodelc"),
                              MLModel::load(folder / "parakeet_unified_joint_decision_single_step.mlmodelc"),
                              UnifiedConfig{});
}

std::string tokensText(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += (text.empty() ? "t" : " t") + std::to_string(i);
    return text;
}

std::vector<float> audio(std::size_t n) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = 0.1f * static_cast<float>((i % 50) < 25 ? 1 : -1);
    return samples;
}

}  // namespace

TEST(UnifiedRnntDecoder, DamagedEncoderOutputsAreProcessingFailures) {
    auto poisoned = encoded(5);
    poisoned->setValue(std::vector<std::int64_t>{0, 1, 2}, std::numeric_limits<double>::quiet_NaN());
    auto integers = MLMultiArray::make({1, 2, 5}, MLMultiArrayDataType::int32);
    const std::vector<std::pair<const char*, platform::coreml::MLMultiArrayPtr>> cases{
        {"no batch", MLMultiArray::make({0, 2, 5}, MLMultiArrayDataType::float32)},
        {"an extra row", MLMultiArray::make({2, 2, 5}, MLMultiArrayDataType::float32)},
        {"a NaN in a frame read", poisoned},
        {"integer frames", integers},
    };
    for (const auto& [name, array] : cases) {
        auto decoder = decoderFrom(modelFolder);
        EXPECT_THROW(decoder.decode(*array, {0, 3}, 0), ASRError) << name;
    }
}

TEST(UnifiedRnntDecoder, GreedyDecodingKeepsStateAcrossCalls) {
    auto decoder = decoderFrom(modelFolder);
    EXPECT_EQ(decoder.lastToken(), 1024);
    const auto out = encoded(5);
    auto emissions = decoder.decode(*out, {0, 3}, 10);
    ASSERT_EQ(emissions.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(emissions[i], (UnifiedRnntDecoder::Emission{i + 1, 10 + i, 0.5f}));
    EXPECT_EQ(decoder.lastToken(), 3);
    // The kept state is the one before the last token was fed: 3 decoder runs deep.
    EXPECT_FLOAT_EQ(static_cast<float>(decoder.hState()->value(0)), 3.0f);

    // An empty range emits nothing and keeps the state.
    EXPECT_TRUE(decoder.decode(*out, {3, 3}, 0).empty());
    EXPECT_EQ(decoder.lastToken(), 3);
    EXPECT_FLOAT_EQ(static_cast<float>(decoder.hState()->value(0)), 3.0f);

    // A frame whose first decision is blank (the decoder already holds token 3) emits nothing.
    EXPECT_TRUE(decoder.decode(*out, {2, 3}, 0).empty());
    EXPECT_EQ(decoder.lastToken(), 3);

    decoder.resetToZeroState();
    EXPECT_EQ(decoder.lastToken(), 1024);
    EXPECT_FLOAT_EQ(static_cast<float>(decoder.hState()->value(0)), 0.0f);
}

TEST(UnifiedRnntDecoder, SymbolCapEndsAFrame) {
    auto decoder = decoderFrom(alwaysEmitFolder);
    const auto out = encoded(2);
    const auto emissions = decoder.decode(*out, {0, 2}, 0);
    ASSERT_EQ(emissions.size(), 20u);  // ten per frame, never an eleventh
    EXPECT_EQ(emissions[9].frame, 0);
    EXPECT_EQ(emissions[10].frame, 1);
    EXPECT_EQ(emissions[19].token, 7);
}

TEST(StreamingUnifiedAsrManager, WindowsOf2080Variant) {
    StreamingUnifiedAsrManager manager(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms));
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (2080ms)");
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    manager.loadModels(modelFolder);
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });

    manager.appendSamples(audio(33279));
    manager.processBufferedAudio();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.appendSamples(audio(1));
    manager.processBufferedAudio();
    // 26 valid frames; the last 13 are look-ahead and wait for the next window.
    EXPECT_EQ(manager.getPartialTranscript(), tokensText(1, 13));
    EXPECT_EQ(manager.windower().decodedFrames, 13);
    auto timings = manager.consumeTokenTimings();
    ASSERT_EQ(timings.size(), 13u);
    EXPECT_DOUBLE_EQ(timings[12].startTime, 12 * 0.08);
    EXPECT_TRUE(manager.consumeTokenTimings().empty());

    manager.appendSamples(audio(16640));
    manager.processBufferedAudio();
    EXPECT_EQ(manager.getPartialTranscript(), tokensText(1, 26));
    EXPECT_EQ(partials.size(), 2u);

    // All audio consumed exactly: finish decodes the look-ahead of the last window.
    EXPECT_EQ(manager.finish(), tokensText(1, 39));
    EXPECT_EQ(manager.finish(), tokensText(1, 39));  // nothing more is planned
    const auto words = manager.consumeWordTimings();
    ASSERT_EQ(words.size(), 26u);
    EXPECT_EQ(words.front().word, "t14");

    manager.reset();
    EXPECT_EQ(manager.finish(), "");
    // Right after exactly one first window: a single final window with its look-ahead.
    manager.reset();
    manager.appendSamples(audio(33280));
    EXPECT_EQ(manager.finish(), tokensText(1, 26));
}

TEST(StreamingUnifiedAsrManager, AConfigurationTheModelsContradictIsALoadFailure) {
    // The zero states and the mel features are made to the configuration's sizes.
    struct Case {
        void (*change)(UnifiedConfig&);
        const char* field;
    };
    const std::vector<Case> cases{
        {[](UnifiedConfig& c) { c.decoderHidden = 320; }, "\"decoderHidden\" is 320"},
        {[](UnifiedConfig& c) { c.decoderLayers = 1; }, "\"decoderLayers\" is 1"},
        {[](UnifiedConfig& c) { c.melFeatures = 80; }, "\"melFeatures\" is 80"},
    };
    for (const auto& c : cases) {
        UnifiedConfig config = *unifiedConfig(StreamingModelVariant::parakeetUnified320ms);
        c.change(config);
        StreamingUnifiedAsrManager manager(std::nullopt, config);
        try {
            manager.loadModels(modelFolder);
            ADD_FAILURE() << c.field << ": loaded";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

TEST(StreamingUnifiedAsrManager, LongStreamKeepsAboutOneWindowOfAudio) {
    StreamingUnifiedAsrManager manager(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified320ms));
    manager.loadModels(modelFolder);
    for (int i = 0; i < 60; ++i) {
        manager.appendSamples(audio(2560));
        manager.processBufferedAudio();
    }
    const auto config = manager.config();
    EXPECT_LE(manager.heldSampleCount(), config.windowSamples() + 2 * 2560);
    EXPECT_GT(manager.samplesGlobalStart(), 0);
    manager.finish();
    // Every received frame is decoded once: 60 x 2 frames.
    EXPECT_EQ(manager.windower().decodedFrames, 120);
    const auto timings = manager.consumeTokenTimings();
    ASSERT_EQ(timings.size(), 120u);
    for (std::size_t i = 1; i < timings.size(); ++i) EXPECT_GT(timings[i].startTime, timings[i - 1].startTime);
}

TEST(UnifiedAsrManager, OfflineWindowsAndTimings) {
    UnifiedAsrManager manager;
    EXPECT_THROW(manager.transcribe(std::vector<float>{}), ASRError);
    manager.loadModels(modelFolder);
    EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");

    // 99000 samples: one window, 618 valid mel frames, 77 encoder frames.
    const auto result = manager.transcribeWithTimings(audio(99000));
    EXPECT_EQ(result.text, tokensText(1, 77));
    ASSERT_EQ(result.tokenTimings.size(), 77u);
    EXPECT_EQ(result.tokenTimings[0].token, " t1");
    EXPECT_DOUBLE_EQ(result.tokenTimings.back().startTime, 76 * 0.08);

    // 240000 samples: two windows merged at the seam, in time order, each frame once.
    const auto two = manager.transcribeWithTimings(audio(240000));
    ASSERT_GE(two.tokenTimings.size(), 187u);
    for (std::size_t i = 1; i < two.tokenTimings.size(); ++i) {
        EXPECT_GE(two.tokenTimings[i].startTime, two.tokenTimings[i - 1].startTime);
    }
    EXPECT_EQ(two.text.rfind(tokensText(1, 150), 0), 0u);
    EXPECT_LE(two.tokenTimings.back().endTime, 15.0);

    std::vector<std::string> seen;
    manager.setPartialTranscriptCallback([&](const std::string& t) { seen.push_back(t); });
    EXPECT_EQ(manager.finish(), "");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "");
    manager.cleanup();
    EXPECT_THROW(manager.transcribe(audio(10)), ASRError);
}

TEST(StreamingModelVariant, CreateManagerByFamily) {
    auto eou = createManager(StreamingModelVariant::parakeetEou1280ms);
    ASSERT_TRUE(eou);
    EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (1280ms)");
    auto* asEou = dynamic_cast<StreamingEouAsrManager*>(eou.get());
    ASSERT_NE(asEou, nullptr);
    EXPECT_EQ(asEou->eouDebounceMs(), 1280);

    auto unified = createManager(StreamingModelVariant::parakeetUnified640ms);
    EXPECT_EQ(unified->displayName(), "Parakeet Unified 0.6B (640ms)");
    auto* streaming = dynamic_cast<StreamingUnifiedAsrManager*>(unified.get());
    ASSERT_NE(streaming, nullptr);
    EXPECT_EQ(streaming->config().chunkFrames, 7);
    EXPECT_EQ(streaming->config().rightFrames, 1);

    auto offline = createManager(StreamingModelVariant::parakeetUnifiedOffline15s);
    EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    EXPECT_NE(dynamic_cast<UnifiedAsrManager*>(offline.get()), nullptr);

    EXPECT_EQ(createManager(StreamingModelVariant::nemotron560ms)->displayName(), "Nemotron 0.6B (2240ms)");
}
