#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "diarization/SortformerConfig.hpp"
#include "models/ParakeetEncoderPrecision.hpp"
#include "recognizers/CanaryPrecision.hpp"
#include "streaming/UnifiedEncoderPrecision.hpp"
#include "tts/chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "tts/pockettts/PocketTtsModelPlacement.hpp"

using vocalith::allCases;
using vocalith::fromRawValue;
using vocalith::rawValue;

namespace {
// Raw values in declaration order round-trip; near misses give no case.
template <class E, std::size_t N>
void expectRawValues(const std::array<E, N>& cases, const std::array<const char*, N>& raws,
                     std::initializer_list<const char*> rejected) {
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(rawValue(cases[i]), raws[i]);
        EXPECT_EQ(fromRawValue<E>(raws[i]), cases[i]);
    }
    for (const char* text : rejected) EXPECT_FALSE(fromRawValue<E>(text).has_value()) << '"' << text << '"';
}
}  // namespace

TEST(ServiceTypes, PrecisionAndPlacementRawValues) {
    using vocalith::CanaryPrecision;
    using vocalith::ChatterboxNanoOutputCapacity;
    using vocalith::ParakeetEncoderPrecision;
    using vocalith::PocketTtsModelPlacement;
    using vocalith::UnifiedEncoderPrecision;

    EXPECT_EQ(allCases<UnifiedEncoderPrecision>,
              (std::array{UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}));
    expectRawValues(allCases<UnifiedEncoderPrecision>, {"int8", "fp16"}, {"", "INT8", "fp32", "int4", " int8"});

    EXPECT_EQ(allCases<CanaryPrecision>,
              (std::array{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}));
    expectRawValues(allCases<CanaryPrecision>, {"int4", "fp16", "int8"}, {"", "INT4", "q8", "int4 ", "fp32"});

    EXPECT_EQ(allCases<ParakeetEncoderPrecision>, (std::array{ParakeetEncoderPrecision::int8,
                                                              ParakeetEncoderPrecision::int8V2,
                                                              ParakeetEncoderPrecision::int4}));
    expectRawValues(allCases<ParakeetEncoderPrecision>, {"int8", "int8-v2", "int4"},
                    {"int8_v2", "int8V2", "Int8", "", "int8-v3"});

    const std::array placements{PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane,
                                PocketTtsModelPlacement::aneState};
    expectRawValues(placements, {"gpu", "ane", "ane-state"}, {"aneState", "ANE", "ane_state", "", "gpu "});

    EXPECT_EQ(allCases<ChatterboxNanoOutputCapacity>,
              (std::array{ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended}));
    expectRawValues(allCases<ChatterboxNanoOutputCapacity>, {"standard", "extended"},
                    {"Extended", "STANDARD", "", "extend"});
}

TEST(ServiceTypes, ChatterboxNanoBucketsAndBudget) {
    using vocalith::ChatterboxNanoOutputCapacity;
    using vocalith::generationBudget;
    const auto standard = ChatterboxNanoOutputCapacity::standard;
    const auto extended = ChatterboxNanoOutputCapacity::extended;
    EXPECT_EQ(vocalith::flowTokenBucket(standard), 500);
    EXPECT_EQ(vocalith::flowTokenBucket(extended), 1000);
    EXPECT_EQ(vocalith::melFrameBucket(standard), 1000);
    EXPECT_EQ(vocalith::melFrameBucket(extended), 2000);
    struct Case {
        ChatterboxNanoOutputCapacity capacity;
        std::int64_t prompt, budget;
    };
    const Case cases[] = {
        {standard, 150, 347}, {extended, 150, 847}, {standard, 0, 497}, {standard, 496, 1},
        {standard, 497, 0},   {standard, 5000, 0},  {extended, 996, 1}, {extended, 997, 0},
        {standard, -10, 507}, {standard, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
        {extended, std::numeric_limits<std::int64_t>::max(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generationBudget(c.capacity, c.prompt), c.budget) << rawValue(c.capacity) << " prompt " << c.prompt;
    }
}

TEST(SortformerConfig, InitializerCorrectsThreeValues) {
    using vocalith::SortformerConfig;
    using Precision = SortformerConfig::ModelPrecision;
    // chunkLen, fifoLen, spkcacheLen, update period, silence frames -> stored chunkLen, spkcacheLen, period
    struct Case {
        std::int64_t chunkLen, fifoLen, spkcacheLen, period, silFrames;
        std::int64_t wantChunk, wantCache, wantPeriod;
    };
    const Case cases[] = {
        {6, 40, 188, 31, 3, 6, 188, 31},
        {0, 40, 188, 31, 3, 1, 188, 31},      // chunk at least 1
        {-5, 40, 188, 31, 3, 1, 188, 31},
        {6, 40, 188, 31, 50, 6, 204, 31},     // cache holds 4 * (50 + 1) silence slots
        {6, 40, 10, 31, 3, 6, 16, 31},
        {6, 40, 188, 100, 3, 6, 188, 46},     // period at most fifo + chunk
        {6, 40, 188, 2, 3, 6, 188, 6},        // period at least chunk
        {0, 40, 188, 0, 3, 1, 188, 1},        // period uses the corrected chunk
        {340, 40, 188, 340, 3, 340, 188, 340},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("chunk " + std::to_string(c.chunkLen) + " period " + std::to_string(c.period));
        const SortformerConfig config(std::nullopt, Precision::fp16, c.chunkLen, 1, 7, c.fifoLen, c.spkcacheLen,
                                      c.period, 0.2f, c.silFrames);
        EXPECT_EQ(config.chunkLen, c.wantChunk);
        EXPECT_EQ(config.spkcacheLen, c.wantCache);
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.wantPeriod);
        EXPECT_EQ(config.fifoLen, c.fifoLen);
        EXPECT_EQ(config.spkcacheSilFramesPerSpk, c.silFrames);
    }
    // Arguments beyond the corrected three are stored as given; fixed fields keep their defaults.
    const SortformerConfig tuned(SortformerConfig::Variant::balancedV2, Precision::palettized, 6, 2, 9, 188, 188, 144,
                                 0.3f, 2, 0.4f, 0.1f, 0.6f, 1.2f, 0.7f, true);
    EXPECT_EQ(tuned.modelVariant, SortformerConfig::Variant::balancedV2);
    EXPECT_EQ(tuned.precision, Precision::palettized);
    EXPECT_EQ(tuned.chunkLeftContext, 2);
    EXPECT_EQ(tuned.chunkRightContext, 9);
    EXPECT_FLOAT_EQ(tuned.silenceThreshold, 0.3f);
    EXPECT_FLOAT_EQ(tuned.predScoreThreshold, 0.4f);
    EXPECT_FLOAT_EQ(tuned.scoresBoostLatest, 0.1f);
    EXPECT_FLOAT_EQ(tuned.strongBoostRate, 0.6f);
    EXPECT_FLOAT_EQ(tuned.weakBoostRate, 1.2f);
    EXPECT_FLOAT_EQ(tuned.minPosScoresRate, 0.7f);
    EXPECT_TRUE(tuned.debugMode);
    EXPECT_EQ(tuned.numSpeakers, 4);
    EXPECT_EQ(tuned.melFeatures, 128);
    EXPECT_EQ(tuned.maxIndex, 99999);
}

TEST(SortformerConfig, PresetsAndDerivedSizes) {
    using vocalith::SortformerConfig;
    using Variant = SortformerConfig::Variant;
    const SortformerConfig def = SortformerConfig::defaultConfig();
    EXPECT_EQ(def, SortformerConfig::fastV2_1());
    EXPECT_EQ(def.modelVariant, Variant::fastV2_1);
    EXPECT_FLOAT_EQ(def.frameDurationSeconds(), 0.08f);
    EXPECT_EQ(def.chunkMelFrames(), 112);
    EXPECT_EQ(def.coreFrames(), 48);

    const std::pair<SortformerConfig, Variant> presets[] = {
        {SortformerConfig::fastV2(), Variant::fastV2},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1},
        {SortformerConfig::balancedV2(), Variant::balancedV2},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1},
        {SortformerConfig::highContextV2(), Variant::highContextV2},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1},
    };
    for (const auto& [preset, variant] : presets) {
        EXPECT_EQ(preset, vocalith::ModelNames::Sortformer::defaultConfiguration(variant));
    }
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 381 * 8);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);

    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));  // 112 vs 264
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::balancedV2_1()));  // fifo 40 vs 188
    SortformerConfig biggerCache = SortformerConfig::fastV2();
    biggerCache.spkcacheLen = 200;
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(biggerCache));
}
