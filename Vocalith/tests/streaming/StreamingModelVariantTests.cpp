#include <gtest/gtest.h>

#include "streaming/StreamingModelVariant.hpp"

using namespace vocalith;

TEST(StreamingModelVariant, TableOfElevenVariantsInOrder) {
    struct Row {
        std::string_view raw, display;
        StreamingEngineFamily family;
        Repo repo;
    };
    using F = StreamingEngineFamily;
    const Row expected[] = {
        {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160},
        {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320},
        {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280},
        {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240},
        {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120},
        {"nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560},
        {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, Repo::parakeetUnified},
        {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified,
         Repo::parakeetUnified},
    };
    ASSERT_EQ(allStreamingModelVariants.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) {
        const auto v = allStreamingModelVariants[i];
        EXPECT_EQ(rawValue(v), expected[i].raw);
        EXPECT_EQ(displayName(v), expected[i].display);
        EXPECT_EQ(engineFamily(v), expected[i].family);
        EXPECT_EQ(repo(v), expected[i].repo);
        EXPECT_EQ(streamingModelVariantFromRawValue(expected[i].raw), v);
    }
    EXPECT_EQ(streamingModelVariantFromRawValue("parakeet-unified-offline-15s"),
              StreamingModelVariant::parakeetUnifiedOffline15s);
    EXPECT_FALSE(streamingModelVariantFromRawValue("parakeet-unified-15s").has_value());
    EXPECT_FALSE(streamingModelVariantFromRawValue("").has_value());
}

TEST(StreamingModelVariant, ChunkSizesByFamily) {
    EXPECT_EQ(eouChunkSize(StreamingModelVariant::parakeetEou160ms), StreamingChunkSize::ms160);
    EXPECT_EQ(eouChunkSize(StreamingModelVariant::parakeetEou320ms), StreamingChunkSize::ms320);
    EXPECT_EQ(eouChunkSize(StreamingModelVariant::parakeetEou1280ms), StreamingChunkSize::ms1280);
    EXPECT_EQ(nemotronChunkSize(StreamingModelVariant::nemotron560ms), NemotronChunkSize::ms560);
    EXPECT_EQ(static_cast<int>(*nemotronChunkSize(StreamingModelVariant::nemotron2240ms)), 2240);
    EXPECT_FALSE(eouChunkSize(StreamingModelVariant::nemotron1120ms));
    EXPECT_FALSE(nemotronChunkSize(StreamingModelVariant::parakeetEou160ms));
    EXPECT_FALSE(nemotronChunkSize(StreamingModelVariant::parakeetUnified2080ms));
}

TEST(StreamingModelVariant, UnifiedConfigsOfTheStreamingVariantsOnly) {
    struct Case {
        StreamingModelVariant v;
        std::int64_t chunk, right, latency;
        std::string suffix;
        std::int64_t window;
    };
    const Case cases[] = {
        {StreamingModelVariant::parakeetUnified2080ms, 13, 13, 2080, "70_13_13", 122880},
        {StreamingModelVariant::parakeetUnified1120ms, 7, 7, 1120, "70_7_7", 107520},
        {StreamingModelVariant::parakeetUnified640ms, 7, 1, 640, "70_7_1", 99840},
        {StreamingModelVariant::parakeetUnified320ms, 2, 2, 320, "70_2_2", 94720},
    };
    for (const auto& c : cases) {
        const auto config = unifiedConfig(c.v);
        ASSERT_TRUE(config) << rawValue(c.v);
        EXPECT_EQ(config->leftFrames, 70);
        EXPECT_EQ(config->chunkFrames, c.chunk);
        EXPECT_EQ(config->rightFrames, c.right);
        EXPECT_EQ(config->latencyMs(), c.latency);
        EXPECT_EQ(config->contextSuffix(), c.suffix);
        EXPECT_EQ(config->windowSamples(), c.window);
        EXPECT_EQ(config->sampleRate, 16000);
        EXPECT_EQ(config->frameSamples, 1280);
        EXPECT_EQ(config->melFeatures, 128);
        EXPECT_EQ(config->decoderLayers, 2);
        EXPECT_EQ(config->decoderHidden, 640);
        EXPECT_EQ(config->blankIdx, 1024);
        EXPECT_EQ(config->maxSymbolsPerFrame, 10);
    }
    EXPECT_FALSE(unifiedConfig(StreamingModelVariant::parakeetUnifiedOffline15s));
    EXPECT_FALSE(unifiedConfig(StreamingModelVariant::parakeetEou160ms));
    EXPECT_FALSE(unifiedConfig(StreamingModelVariant::nemotron560ms));
}

TEST(StreamingModelVariant, EngineFamilyRawValues) {
    EXPECT_EQ(rawValue(StreamingEngineFamily::parakeetEou), "parakeet-eou");
    EXPECT_EQ(rawValue(StreamingEngineFamily::nemotron), "nemotron");
    EXPECT_EQ(rawValue(StreamingEngineFamily::parakeetUnified), "parakeet-unified");
    EXPECT_EQ(streamingEngineFamilyFromRawValue("nemotron"), StreamingEngineFamily::nemotron);
    EXPECT_FALSE(streamingEngineFamilyFromRawValue("Nemotron"));
}
