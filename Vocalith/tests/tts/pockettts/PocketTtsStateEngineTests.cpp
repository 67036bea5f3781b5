// The state engine over the in-process double of the stateful model: snapshot conversion,
// prefill and generation through the shared state, and the refusal of bad buffers and outputs.
#include <gtest/gtest.h>

#include <cmath>

#include "PocketTtsPackSupport.hpp"
#include "coreml/Float16.hpp"
#include "tts/pockettts/PocketTtsStateEngine.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using StateError = PocketTtsStateEngine::StateError;

namespace {

PocketTtsVoiceCacheSnapshot snapshotOf(std::int64_t seqLen, const std::vector<std::int64_t>& offsets) {
    PocketTtsVoiceCacheSnapshot s;
    s.cacheSeqLen = seqLen;
    for (auto offset : offsets) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.cache.resize(static_cast<std::size_t>(seqLen * 2048));
        for (std::size_t i = 0; i < layer.cache.size(); ++i) layer.cache[i] = i < layer.cache.size() / 2 ? 1.5f : -2.0f;
        layer.offset = offset;
        s.layers.push_back(std::move(layer));
    }
    return s;
}

}  // namespace

TEST(PocketTtsStateEngine, ConvertsVoiceSnapshotsToHalfPrecisionBuffers) {
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(snapshotOf(512, {7, 3, 9, 1, 1, 1}), 6);
    ASSERT_EQ(snapshot.kBuffers.size(), 6u);
    EXPECT_EQ(snapshot.position, 7.0f);  // the first layer's offset, not the largest
    EXPECT_EQ(snapshot.kBuffers[0].size(), 524288u);
    EXPECT_EQ(platform::coreml::halfToFloat(snapshot.kBuffers[2][524287]), 1.5f);
    EXPECT_EQ(platform::coreml::halfToFloat(snapshot.vBuffers[2][0]), -2.0f);

    const auto short_ = PocketTtsStateEngine::fp16Snapshot(snapshotOf(2, {2, 2, 2, 2, 2, 2}), 6);
    EXPECT_EQ(platform::coreml::halfToFloat(short_.kBuffers[0][2047]), 1.5f);
    EXPECT_EQ(short_.kBuffers[0][2048], 0u);  // unfilled positions stay zero

    expectProcessingFailed([] { PocketTtsStateEngine::fp16Snapshot(snapshotOf(513, {1, 1, 1, 1, 1, 1}), 6); },
                           "voice snapshot seqLen 513 exceeds capacity 512");
    expectProcessingFailed([] { PocketTtsStateEngine::fp16Snapshot(snapshotOf(4, {1, 1}), 6); },
                           "voice snapshot layer count 2 != model layer count 6");
    auto broken = snapshotOf(4, {1, 1, 1, 1, 1, 1});
    broken.layers[3].cache.pop_back();
    expectProcessingFailed([&] { PocketTtsStateEngine::fp16Snapshot(broken, 6); },
                           "voice snapshot layer 3 has 8191 floats, expected 8192");
}

TEST(PocketTtsStateEngine, PrefillsGeneratesAndRestoresThroughTheSharedState) {
    StateDouble model;
    PocketTtsStateEngine engine(model.models(), 6);
    engine.resetToZero();
    auto zero = engine.captureSnapshot();
    EXPECT_EQ(zero.position, 0.0f);
    EXPECT_TRUE(std::all_of(zero.kBuffers[5].begin(), zero.kBuffers[5].end(), [](auto h) { return h == 0; }));

    engine.prefill({}, 0);  // nothing to do
    EXPECT_EQ(*model.calls, 0);

    // 300 rows take two windows (256 + 44); row r sums to r.
    std::vector<float> rows(300 * 1024, 0.0f);
    for (int r = 0; r < 300; ++r) rows[static_cast<std::size_t>(r) * 1024] = static_cast<float>(r);
    engine.prefill(rows, 300);
    EXPECT_EQ(*model.calls, 2);
    EXPECT_EQ(engine.position(), 300.0f);
    const auto filled = engine.captureSnapshot();
    EXPECT_EQ(platform::coreml::halfToFloat(filled.kBuffers[4][299 * 1024]), 299.0f);
    EXPECT_EQ(platform::coreml::halfToFloat(filled.vBuffers[4][299 * 1024]), 300.0f);

    const auto [latent, logit] = engine.generateFrame(std::vector<float>(32, 1.0f), std::vector<float>(32, 0.5f));
    ASSERT_EQ(latent.size(), 32u);
    EXPECT_FLOAT_EQ(latent[0], 1.5f);  // sequence + noise + key0[0] (row 0 sums to 0)
    EXPECT_FLOAT_EQ(logit, 200.0f);
    EXPECT_EQ(engine.position(), 301.0f);

    engine.reset(zero);
    EXPECT_EQ(engine.position(), 0.0f);
    EXPECT_EQ(engine.captureSnapshot().kBuffers[4], zero.kBuffers[4]);

    // A cache that would overflow is refused before any model call.
    const int before = *model.calls;
    engine.prefill(rows, 300);
    try {
        engine.prefill(rows, 300);
        FAIL() << "no capacity error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.errorCase(), PocketTTSError::Case::processingFailed);
    }
    EXPECT_EQ(*model.calls, before + 2);
}

TEST(PocketTtsStateEngine, RefusesWrongBuffersAndMissingOutputs) {
    StateDouble noEos({.withEos = false});
    PocketTtsStateEngine engine(noEos.models(), 6);
    try {
        engine.generateFrame(std::vector<float>(32), std::vector<float>(32));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.errorCase(), StateError::Case::missingOutput);
        EXPECT_EQ(e.name(), "is_eos");
    }
    EXPECT_EQ(engine.position(), 0.0f);

    StateDouble noPosition({.withNewPosition = false});
    PocketTtsStateEngine counting(noPosition.models(), 6);
    counting.prefill(std::vector<float>(5 * 1024, 1.0f), 5);
    EXPECT_EQ(counting.position(), 5.0f);  // advanced by the window when the model does not say

    // A position that is no whole number of rows cannot index the cache: refused as it comes back.
    for (float bad : {std::nanf(""), 2.5f, -1.0f, 1e30f}) {
        StateDouble badPosition({.newPosition = bad});
        PocketTtsStateEngine refusing(badPosition.models(), 6);
        try {
            refusing.prefill(std::vector<float>(5 * 1024, 1.0f), 5);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.errorCase(), PocketTTSError::Case::processingFailed);
            EXPECT_NE(std::string(e.what()).find("new_position"), std::string::npos) << e.what();
        }
        EXPECT_EQ(refusing.position(), 0.0f) << bad;
    }

    StateDouble float32({.bufferType = platform::coreml::MLMultiArrayDataType::float32});
    PocketTtsStateEngine wrong(float32.models(), 6);
    for (const auto& run : std::vector<std::function<void()>>{[&] { wrong.resetToZero(); },
                                                               [&] { wrong.captureSnapshot(); }}) {
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const StateError& e) {
            EXPECT_EQ(e.errorCase(), StateError::Case::unsupportedStateLayout);
            EXPECT_EQ(e.name(), "k_cache0");
        }
    }

    PocketTtsStateEngine engine2(StateDouble().models(), 6);
    PocketTtsStateEngine::Fp16Snapshot small;
    small.kBuffers.assign(6, std::vector<std::uint16_t>(100));
    small.vBuffers = small.kBuffers;
    try {
        engine2.reset(small);
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.errorCase(), StateError::Case::stateBufferMismatch);
        EXPECT_EQ(e.expected(), 100);
        EXPECT_EQ(e.actual(), 524288);
    }
}
