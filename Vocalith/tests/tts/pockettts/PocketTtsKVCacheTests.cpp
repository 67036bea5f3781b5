// The IO path's key/value cache: construction, copies, positions, capacity and the prefills,
// run on stand-ins whose cache outputs add the conditioning sum and advance the positions.
#include <gtest/gtest.h>

#include <cmath>

#include "../../LogCapture.hpp"
#include "PocketTtsTestSupport.hpp"
#include "tts/pockettts/PocketTtsKVCache.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using namespace vocalith::PocketTtsSynthesizer;
using Kind = PocketTtsLayerKeys::ModelKind;

namespace {

struct CondModels {
    std::shared_ptr<platform::coreml::MLModel> prefill = model(englishPack(), "cond_prefill");
    std::shared_ptr<platform::coreml::MLModel> step = model(englishPack(), "cond_step");
    PocketTtsLayerKeys prefillKeys = PocketTtsLayerKeys::discover(*prefill, Kind::conditioning, 6, "cond_prefill");
    PocketTtsLayerKeys stepKeys = PocketTtsLayerKeys::discover(*step, Kind::conditioning, 6, "cond_step");
};

const CondModels& cond() {
    static const CondModels models;
    return models;
}

PocketTtsVoiceCacheSnapshot snapshot(std::int64_t seqLen, std::vector<std::int64_t> offsets) {
    PocketTtsVoiceCacheSnapshot s;
    s.cacheSeqLen = seqLen;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.cache.resize(static_cast<std::size_t>(2 * seqLen * 1024));
        for (std::size_t k = 0; k < layer.cache.size(); ++k) layer.cache[k] = static_cast<float>(k) + 0.5f;
        layer.offset = offsets[i];
        s.layers.push_back(std::move(layer));
    }
    return s;
}

PocketTtsVoiceData snapshotVoice(std::int64_t offset) {
    return {{}, 0, snapshot(0, std::vector<std::int64_t>(6, offset))};
}

// Rows whose values are small whole numbers, so float sums are exact.
std::vector<float> rows(std::int64_t count, float base = 0.0f) {
    std::vector<float> flat(static_cast<std::size_t>(count * 1024));
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = base + static_cast<float>((i / 1024) % 3);
    return flat;
}

double sum(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += x;
    return s;
}

std::vector<std::vector<float>> split(const std::vector<float>& flat) {
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < flat.size(); i += 1024) out.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i),
                                                                         flat.begin() + static_cast<std::ptrdiff_t>(i + 1024));
    return out;
}

}  // namespace

TEST(PocketTtsKVCache, EmptyStatesClonesAndPositions) {
    auto combined = emptyKVCacheState(2, false);
    ASSERT_EQ(combined.caches.size(), 2u);
    EXPECT_EQ(combined.caches[0]->shape(), (platform::coreml::Shape{2, 1, 512, 16, 64}));
    EXPECT_FALSE(combined.vCaches);
    auto splitState = emptyKVCacheState(2, true);
    EXPECT_EQ(splitState.caches[1]->shape(), (platform::coreml::Shape{1, 512, 16, 64}));
    ASSERT_TRUE(splitState.vCaches);
    EXPECT_EQ(splitState.vCaches->size(), 2u);
    EXPECT_EQ(kvCachePosition(splitState), 0);

    splitState.caches[0]->setValue(7, 3.0);
    splitState.vCaches->at(1)->setValue(9, 4.0);
    splitState.positions[0]->setValue(0, 5.0);
    splitState.positions[1]->setValue(0, 5.0);
    const auto copy = cloneKVCacheState(splitState);
    splitState.caches[0]->setValue(7, 0.0);
    splitState.positions[0]->setValue(0, 6.0);
    EXPECT_EQ(copy.caches[0]->value(7), 3.0);
    EXPECT_EQ(copy.vCaches->at(1)->value(9), 4.0);
    EXPECT_NE(copy.caches[0], splitState.caches[0]);
    EXPECT_EQ(kvCachePosition(copy), 5);

    // Caches and counters of another export keep their element type and values in the copy.
    KVCacheState exported;
    exported.caches.push_back(platform::coreml::MLMultiArray::make({2, 3}, platform::coreml::MLMultiArrayDataType::float16));
    exported.caches[0]->setValue(4, -1.5);
    exported.positions.push_back(platform::coreml::MLMultiArray::make({1}, platform::coreml::MLMultiArrayDataType::int32));
    exported.positions[0]->setValue(0, 7);
    const auto exportedCopy = cloneKVCacheState(exported);
    EXPECT_EQ(exportedCopy.caches[0]->dataType(), platform::coreml::MLMultiArrayDataType::float16);
    EXPECT_EQ(exportedCopy.caches[0]->value(4), -1.5);
    EXPECT_EQ(exportedCopy.positions[0]->dataType(), platform::coreml::MLMultiArrayDataType::int32);
    EXPECT_EQ(kvCachePosition(exportedCopy), 7);

    expectProcessingFailed([&] { kvCachePosition(splitState); }, "PocketTTS KV cache layer positions are inconsistent");
    expectProcessingFailed([] { kvCachePosition(KVCacheState{}); }, "PocketTTS KV cache state has no position counters");
    auto fractional = emptyKVCacheState(1, false);
    fractional.positions[0]->setValue(0, 2.5);
    expectProcessingFailed([&] { kvCachePosition(fractional); }, "PocketTTS KV cache position is not a whole number of positions");
    for (double bad : {std::nan(""), -1.0, 1e300}) {
        fractional.positions[0]->setValue(0, bad);
        expectProcessingFailed([&] { kvCachePosition(fractional); },
                               "PocketTTS KV cache position is not a whole number of positions");
    }
}

TEST(PocketTtsKVCache, CapacityRuleAndVoicePositions) {
    EXPECT_NO_THROW(validateKVCacheCapacity(0, 512));
    EXPECT_NO_THROW(validateKVCacheCapacity(512, 0));
    expectProcessingFailed([] { validateKVCacheCapacity(511, 2); },
                           "PocketTTS KV cache capacity exceeded: position 511, requested 2 additional position(s), "
                           "capacity 512");
    for (auto [p, n] : {std::pair{-1, 0}, {0, -1}, {513, 0}}) EXPECT_THROW(validateKVCacheCapacity(p, n), PocketTTSError);

    EXPECT_EQ(voiceCachePosition({{}, 0, snapshot(0, {3, 9, 4})}), 9);
    EXPECT_EQ(voiceCachePosition({{}, 0, snapshot(17, {})}), 17);
    EXPECT_EQ(voiceCachePosition({{}, 0, std::nullopt}), 0);
    EXPECT_EQ(voiceCachePosition({std::vector<float>(125 * 1024), 125, std::nullopt}), 126);
}

TEST(PocketTtsKVCache, SnapshotsFillBothLayouts) {
    const auto s = snapshot(3, {3, 3});
    const auto combined = kvCacheStateFromSnapshot(s, 2, false);
    EXPECT_EQ(combined.caches[1]->value(0), 0.5);
    EXPECT_EQ(combined.caches[1]->value(3 * 1024 - 1), 3 * 1024 - 0.5);
    EXPECT_EQ(combined.caches[1]->value(3 * 1024), 0.0);                // keys end after S rows
    EXPECT_EQ(combined.caches[1]->value(524288), 3 * 1024 + 0.5);       // values start the second half
    EXPECT_EQ(combined.caches[1]->value(524288 + 3 * 1024), 0.0);
    EXPECT_EQ(kvCachePosition(combined), 3);
    const auto splitState = kvCacheStateFromSnapshot(s, 2, true);
    EXPECT_EQ(splitState.caches[0]->value(5), 5.5);
    EXPECT_EQ(splitState.vCaches->at(0)->value(0), 3 * 1024 + 0.5);

    const auto empty = kvCacheStateFromSnapshot(snapshot(0, {4, 4}), 2, false);
    EXPECT_EQ(empty.caches[0]->value(0), 0.0);
    EXPECT_EQ(kvCachePosition(empty), 4);

    expectProcessingFailed([&] { kvCacheStateFromSnapshot(s, 6, false); }, "voice snapshot layer count 2 != model layer count 6");
    expectProcessingFailed([] { kvCacheStateFromSnapshot(snapshot(513, {0}), 1, false); },
                           "voice snapshot seqLen 513 exceeds model capacity 512");
    auto short_ = s;
    short_.layers[1].cache.pop_back();
    expectProcessingFailed([&] { kvCacheStateFromSnapshot(short_, 2, false); },
                           "voice snapshot layer 1 has 6143 floats, expected 6144");
}

TEST(PocketTtsKVCache, EmbedsTokensAndClampsOutOfRangeIds) {
    PocketTtsConstantsBundle constants{std::vector<float>(32), rows(3, 10.0f), SentencePieceTokenizer(modelFile({})),
                                       std::nullopt};
    test::LogCapture log;
    const auto embedded = embedTokens({1, -1, 3}, constants);
    ASSERT_EQ(embedded.size(), 3u);
    EXPECT_EQ(embedded[0].size(), 1024u);
    EXPECT_EQ(embedded[0][0], 11.0f);
    EXPECT_EQ(embedded[1][0], 10.0f);  // clamped to row 0
    EXPECT_EQ(embedded[2][0], 12.0f);  // clamped to the last row
    EXPECT_TRUE(log.contains("Token ID -1 out of range [0, 3), clamping"));
    EXPECT_TRUE(log.contains("Token ID 3 out of range [0, 3), clamping"));
    EXPECT_TRUE(embedTokens({}, constants).empty());
    expectProcessingFailed([] { createConditioningToken(std::vector<float>(1500), 1024, 1024); },
                           "conditioning token needs 1024 floats from index 1024, have 1500");
}

TEST(PocketTtsKVCache, WindowedPrefillSplitsAt256Rows) {
    const auto& m = cond();
    for (std::int64_t count : {256, 257}) {
        auto state = emptyKVCacheState(6, false);
        const auto flat = rows(count);
        const auto before = m.prefill->predictionCount();
        runCondPrefill(flat, count, state, *m.prefill, m.prefillKeys);
        EXPECT_EQ(m.prefill->predictionCount() - before, count == 256 ? 1u : 2u);
        EXPECT_EQ(kvCachePosition(state), count);  // valid_len 256, then 1
        EXPECT_EQ(state.caches[5]->value(12345), sum(flat));  // every row sent once, padding zero
    }
    auto state = emptyKVCacheState(6, false);
    const auto before = m.prefill->predictionCount();
    runCondPrefill({}, 0, state, *m.prefill, m.prefillKeys);
    EXPECT_EQ(m.prefill->predictionCount(), before);
}

TEST(PocketTtsKVCache, PrefillMayFillTheCacheButNoFurther) {
    const auto& m = cond();
    auto state = kvCacheStateFromSnapshot(snapshot(0, std::vector<std::int64_t>(6, 256)), 6, false);
    runCondPrefill(rows(256), 256, state, *m.prefill, m.prefillKeys);
    EXPECT_EQ(kvCachePosition(state), 512);
    const auto before = m.step->predictionCount();
    expectProcessingFailed([&] { runCondStep(createConditioningToken(rows(1), 0, 1024), state, *m.step, m.stepKeys); },
                           "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), "
                           "capacity 512");
    EXPECT_EQ(m.step->predictionCount(), before);  // refused before the model ran

    auto inconsistent = emptyKVCacheState(6, false);
    inconsistent.positions[3]->setValue(0, 1.0);
    expectProcessingFailed([&] { runCondPrefill(rows(1), 1, inconsistent, *m.prefill, m.prefillKeys); },
                           "PocketTTS KV cache layer positions are inconsistent");
}

TEST(PocketTtsKVCache, VoicePrefillNeedsItsPrefixRowAndWholeFrames) {
    const auto& m = cond();
    const std::vector<float> bos(1024, 1.0f);
    const auto prompt = rows(2, 1.0f);
    const PocketTtsVoiceData cloned{prompt, 2, std::nullopt};

    // The windowed path sends prefix and frames in one call; the step path one row at a time.
    const auto fast = prefillKVCacheVoice(emptyKVCacheState(6, false), cloned, bos, *m.step, m.stepKeys, *m.prefill,
                                          m.prefillKeys, true);
    const auto steps = m.step->predictionCount();
    const auto slow = prefillKVCacheVoice(emptyKVCacheState(6, false), cloned, bos, *m.step, m.stepKeys, *m.prefill,
                                          m.prefillKeys, false);
    EXPECT_EQ(m.step->predictionCount() - steps, 3u);
    for (const auto* s : {&fast, &slow}) {
        EXPECT_EQ(kvCachePosition(*s), 3);
        EXPECT_EQ(s->caches[0]->value(0), sum(bos) + sum(prompt));
    }

    const auto untouched = emptyKVCacheState(6, false);
    const auto same = prefillKVCacheVoice(untouched, {{}, 0, std::nullopt}, std::nullopt, *m.step, m.stepKeys,
                                          *m.prefill, m.prefillKeys, true);
    EXPECT_EQ(same.caches[0], untouched.caches[0]);
    expectProcessingFailed(
        [&] {
            prefillKVCacheVoice(emptyKVCacheState(6, false), {rows(1), 1, std::nullopt}, std::nullopt, *m.step,
                                m.stepKeys, *m.prefill, m.prefillKeys, true);
        },
        "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
        "constants_bin/bos_before_voice.bin.");
    expectProcessingFailed(
        [&] {
            prefillKVCacheVoice(emptyKVCacheState(6, false), {rows(1), 1, std::nullopt}, std::vector<float>(32),
                                *m.step, m.stepKeys, *m.prefill, m.prefillKeys, true);
        },
        "bos_before_voice has 32 floats, expected 1024");
    expectProcessingFailed(
        [&] {
            prefillKVCacheVoice(emptyKVCacheState(6, false), {rows(1), 2, std::nullopt}, bos, *m.step, m.stepKeys,
                                *m.prefill, m.prefillKeys, false);
        },
        "voice prompt has 1024 floats, expected 2048");
}

TEST(PocketTtsKVCache, FullPrefillOfSnapshotVoiceAndText) {
    const auto& m = cond();
    test::LogCapture log;
    const auto text = split(rows(4, 2.0f));
    auto state = prefillKVCache(snapshotVoice(10), text, std::nullopt, *m.step, m.stepKeys, *m.step, std::nullopt, true);
    EXPECT_EQ(kvCachePosition(state), 14);  // no prefill keys: one step per row
    EXPECT_TRUE(log.contains("[PocketTtsSynthesizer] KV cache prefilled to position 14"));
    state = prefillKVCache(snapshotVoice(10), {}, std::nullopt, *m.step, m.stepKeys, *m.prefill, m.prefillKeys, true);
    EXPECT_EQ(kvCachePosition(state), 10);  // empty text leaves the voice's position
    state = prefillKVCache(snapshotVoice(10), text, std::nullopt, *m.step, m.stepKeys, *m.prefill, m.prefillKeys, true);
    EXPECT_EQ(kvCachePosition(state), 14);

    auto keys = m.stepKeys;
    keys.positionKeys[2] = "nope";
    auto partial = emptyKVCacheState(6, false);
    const auto firstLayer = partial.caches[0];
    expectProcessingFailed([&] { runCondStep(createConditioningToken(rows(1), 0, 1024), partial, *m.step, keys); },
                           "Missing cond_step position output: nope");
    EXPECT_NE(partial.caches[0], firstLayer);  // earlier layers were already taken over
}

TEST(PocketTtsKVCache, SplitLayoutTravelsThroughTheNeuralEngineExport) {
    const auto prefill = model(fixtures() / "ane", "cond_prefill_ane");
    const auto keys = PocketTtsLayerKeys::aneKeys(6, Kind::conditioning);
    const auto text = split(rows(3, 1.0f));
    const auto state = prefillKVCache(snapshotVoice(5), text, std::nullopt, *prefill, keys, *prefill, keys, true);
    EXPECT_EQ(kvCachePosition(state), 8);
    double expected = 0;
    for (const auto& r : text) expected += sum(r);
    EXPECT_EQ(state.caches[4]->value(1), expected);
    EXPECT_EQ(state.vCaches->at(4)->value(1), expected);
}
