#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <string_view>
#include <utility>
#include <vector>

#include "diarization/SortformerConfig.hpp"
#include "models/ModelNames.hpp"

namespace MN = vocalith::ModelNames;
using MN::NameSet;
using vocalith::SortformerConfig;
using Variant = MN::Sortformer::Variant;
using Precision = MN::Sortformer::ModelPrecision;
using LVariant = MN::LSEEND::Variant;
using Step = MN::LSEEND::StepSize;

TEST(DiarizationModelNames, PipelineAndSpeakerNames) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {MN::Diarizer::segmentation, "pyannote_segmentation"},
        {MN::Diarizer::embedding, "wespeaker_v2"},
        {MN::Diarizer::segmentationFile, "pyannote_segmentation.mlmodelc"},
        {MN::Diarizer::embeddingFile, "wespeaker_v2.mlmodelc"},
        {MN::OfflineDiarizer::segmentation, "Segmentation"},
        {MN::OfflineDiarizer::fbank, "FBank"},
        {MN::OfflineDiarizer::embedding, "Embedding"},
        {MN::OfflineDiarizer::pldaRho, "PldaRho"},
        {MN::OfflineDiarizer::segmentationFile, "Segmentation.mlmodelc"},
        {MN::OfflineDiarizer::segmentationPath, "Segmentation.mlmodelc"},
        {MN::OfflineDiarizer::fbankFile, "FBank.mlmodelc"},
        {MN::OfflineDiarizer::fbankPath, "FBank.mlmodelc"},
        {MN::OfflineDiarizer::embeddingFile, "Embedding.mlmodelc"},
        {MN::OfflineDiarizer::embeddingPath, "Embedding.mlmodelc"},
        {MN::OfflineDiarizer::pldaRhoFile, "PldaRho.mlmodelc"},
        {MN::OfflineDiarizer::pldaRhoPath, "PldaRho.mlmodelc"},
        {MN::OfflineDiarizer::pldaParameters, "plda-parameters.json"},
        {MN::CampPlus::preprocessor, "CamPlusPreprocessor"},
        {MN::CampPlus::model, "CamPlusPlus"},
        {MN::CampPlus::preprocessorFile, "CamPlusPreprocessor.mlmodelc"},
        {MN::CampPlus::modelFile, "CamPlusPlus.mlmodelc"},
        {MN::Nemotron3::silenceEmbeddingFile, "learnable_sil_emb.bin"},
        {MN::Nemotron3::preEncodeProjectionFile, "pre_encode_proj_t.bin"},
        {MN::Nemotron3::weightsVersion, "ga-2026-09-23"},
        {MN::Nemotron3::weightsVersionFile, ".vocalith-nemotron3-weights"},
    };
    for (const auto& [actual, expected] : pairs) EXPECT_EQ(actual, expected);
    EXPECT_EQ(MN::CampPlus::requiredModels(), (NameSet{"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}));
}

TEST(DiarizationModelNames, SortformerVariantsAndBundles) {
    const std::pair<Variant, const char*> names[] = {
        {Variant::fastV2, "Sortformer_v2"},
        {Variant::fastV2_1, "Sortformer_v2.1"},
        {Variant::balancedV2, "SortformerNvidiaLow_v2"},
        {Variant::balancedV2_1, "SortformerNvidiaLow_v2.1"},
        {Variant::highContextV2, "SortformerNvidiaHigh_v2"},
        {Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1"},
        {Variant::efficientV2_1, "SortformerEfficient_v2.1"},
    };
    ASSERT_EQ(vocalith::allCases<Variant>.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto& [variant, name] = names[i];
        EXPECT_EQ(vocalith::allCases<Variant>[i], variant);
        EXPECT_EQ(MN::Sortformer::name(variant), name);
        EXPECT_EQ(MN::Sortformer::fileName(variant, Precision::fp16), std::string("v3/fp16/") + name + ".mlmodelc");
        EXPECT_EQ(MN::Sortformer::fileName(variant, Precision::palettized),
                  std::string("v3/palettized/") + name + ".mlmodelc");
    }
    EXPECT_EQ(MN::Sortformer::bundle(Variant::balancedV2_1), "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::bundle(Variant::balancedV2_1, Precision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::offlineBundle(Precision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::offlineBundle(Precision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::modelsSubdirectory, "v3/fp16");
    EXPECT_EQ(MN::Sortformer::defaultVariant, Variant::fastV2_1);
    EXPECT_EQ(MN::Sortformer::defaultBundle, "v3/fp16/Sortformer_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::offlineModelName, "SortformerOffline_v2.1");
    EXPECT_EQ(MN::Sortformer::requiredModels().size(), 7u);

    // Precision by raw value, exactly.
    EXPECT_EQ(MN::Sortformer::rawValue(Precision::fp16), "fp16");
    EXPECT_EQ(MN::Sortformer::rawValue(Precision::palettized), "palettized");
    EXPECT_EQ(MN::Sortformer::subdirectory(Precision::fp16), "v3/fp16");
    EXPECT_EQ(MN::Sortformer::subdirectory(Precision::palettized), "v3/palettized");
    EXPECT_EQ(vocalith::fromRawValue<Precision>("palettized"), Precision::palettized);
    EXPECT_EQ(vocalith::fromRawValue<Precision>("fp16"), Precision::fp16);
    for (const char* bad : {"FP16", "Palettized", "fp32", "", "v3/fp16"}) {
        EXPECT_FALSE(vocalith::fromRawValue<Precision>(bad).has_value()) << bad;
    }
}

TEST(DiarizationModelNames, ConfigurationBundleNeedsAVariant) {
    SortformerConfig config = SortformerConfig::highContextV2_1();
    EXPECT_EQ(MN::Sortformer::bundle(config), "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc");
    config.precision = Precision::palettized;
    EXPECT_EQ(MN::Sortformer::bundle(config), "v3/palettized/SortformerNvidiaHigh_v2.1.mlmodelc");
    const SortformerConfig anonymous(std::nullopt, Precision::fp16);
    EXPECT_FALSE(MN::Sortformer::bundle(anonymous).has_value());
}

namespace {
struct VariantGeometry {
    Variant variant;
    std::int64_t chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod;
};
const VariantGeometry kGeometry[] = {
    {Variant::fastV2, 6, 7, 40, 31},          {Variant::fastV2_1, 6, 7, 40, 31},
    {Variant::balancedV2, 6, 7, 188, 144},    {Variant::balancedV2_1, 6, 7, 188, 144},
    {Variant::highContextV2, 340, 40, 40, 340}, {Variant::highContextV2_1, 340, 40, 40, 340},
    {Variant::efficientV2_1, 25, 7, 40, 31},
};
}  // namespace

TEST(DiarizationModelNames, DefaultConfigurationFillsEveryField) {
    for (const VariantGeometry& g : kGeometry) {
        SCOPED_TRACE(std::string(MN::Sortformer::name(g.variant)));
        const SortformerConfig c = MN::Sortformer::defaultConfiguration(g.variant);
        EXPECT_EQ(c.modelVariant, g.variant);
        EXPECT_EQ(c.precision, Precision::fp16);
        EXPECT_EQ(c.numSpeakers, 4);
        EXPECT_EQ(c.preEncoderDims, 512);
        EXPECT_EQ(c.subsamplingFactor, 8);
        EXPECT_EQ(c.chunkLen, g.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, g.chunkRightContext);
        EXPECT_EQ(c.fifoLen, g.fifoLen);
        EXPECT_EQ(c.spkcacheLen, 188);
        EXPECT_EQ(c.spkcacheUpdatePeriod, g.spkcacheUpdatePeriod);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_FALSE(c.debugMode);
        EXPECT_EQ(c.sampleRate, 16000);
        EXPECT_EQ(c.melWindow, 400);
        EXPECT_EQ(c.melStride, 160);
        EXPECT_EQ(c.melFeatures, 128);
        EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
        EXPECT_FLOAT_EQ(c.predScoreThreshold, 0.25f);
        EXPECT_FLOAT_EQ(c.scoresBoostLatest, 0.05f);
        EXPECT_FLOAT_EQ(c.strongBoostRate, 0.75f);
        EXPECT_FLOAT_EQ(c.weakBoostRate, 1.5f);
        EXPECT_FLOAT_EQ(c.minPosScoresRate, 0.5f);
        EXPECT_EQ(c.maxIndex, 99999);
        EXPECT_TRUE(MN::Sortformer::isCompatible(g.variant, c));
    }
}

TEST(DiarizationModelNames, CompatibilityFollowsTheCompiledShape) {
    struct Case {
        Variant variant;
        const char* change;
        void (*apply)(SortformerConfig&);
        bool compatible;
    };
    const Case cases[] = {
        {Variant::highContextV2, "none", [](SortformerConfig&) {}, true},
        {Variant::highContextV2, "left context 2", [](SortformerConfig& c) { c.chunkLeftContext = 2; }, false},
        {Variant::highContextV2, "speaker cache 200", [](SortformerConfig& c) { c.spkcacheLen = 200; }, false},
        {Variant::highContextV2, "fifo 41", [](SortformerConfig& c) { c.fifoLen = 41; }, false},
        {Variant::highContextV2, "chunk 339", [](SortformerConfig& c) { c.chunkLen = 339; }, false},
        // The same span split differently still fits the compiled input.
        {Variant::highContextV2, "chunk 339, left 2",
         [](SortformerConfig& c) { c.chunkLen = 339; c.chunkLeftContext = 2; }, true},
        {Variant::fastV2, "precision palettized", [](SortformerConfig& c) { c.precision = Precision::palettized; },
         true},
        {Variant::fastV2, "update period 40", [](SortformerConfig& c) { c.spkcacheUpdatePeriod = 40; }, true},
        {Variant::fastV2, "subsampling 4", [](SortformerConfig& c) { c.subsamplingFactor = 4; }, false},
        {Variant::fastV2, "subsampling 4, chunk 20",
         [](SortformerConfig& c) { c.subsamplingFactor = 4; c.chunkLen = 20; }, true},  // (20+1+7)*4 == (7+7)*8
        {Variant::fastV2, "overflowing chunk",
         [](SortformerConfig& c) { c.chunkLen = std::numeric_limits<std::int64_t>::max(); }, false},
        {Variant::efficientV2_1, "none", [](SortformerConfig&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(MN::Sortformer::name(c.variant)) + ": " + c.change);
        SortformerConfig config = MN::Sortformer::defaultConfiguration(c.variant);
        c.apply(config);
        EXPECT_EQ(MN::Sortformer::isCompatible(c.variant, config), c.compatible);
    }
    // A variant's configuration does not fit a different geometry.
    EXPECT_FALSE(MN::Sortformer::isCompatible(Variant::fastV2, SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(MN::Sortformer::isCompatible(Variant::fastV2_1, SortformerConfig::balancedV2_1()));
    EXPECT_TRUE(MN::Sortformer::isCompatible(Variant::fastV2, SortformerConfig::fastV2_1()));
}

TEST(DiarizationModelNames, LseendVariantsStepsAndBundles) {
    const std::tuple<LVariant, const char*, vocalith::Repo> variants[] = {
        {LVariant::ami, "ls_eend_ami", vocalith::Repo::lseendAmi},
        {LVariant::callhome, "ls_eend_ch", vocalith::Repo::lseendCallHome},
        {LVariant::dihard2, "ls_eend_dih2", vocalith::Repo::lseendDihard2},
        {LVariant::dihard3, "ls_eend_dih3", vocalith::Repo::lseendDihard3},
    };
    ASSERT_EQ(vocalith::allCases<LVariant>.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& [variant, description, repo] = variants[i];
        EXPECT_EQ(vocalith::allCases<LVariant>[i], variant);
        EXPECT_EQ(MN::LSEEND::description(variant), description);
        EXPECT_EQ(MN::LSEEND::repo(variant), repo);
    }
    const std::tuple<Step, std::int64_t, const char*> steps[] = {
        {Step::step100ms, 1, "100ms"}, {Step::step200ms, 2, "200ms"}, {Step::step300ms, 3, "300ms"},
        {Step::step400ms, 4, "400ms"}, {Step::step500ms, 5, "500ms"},
    };
    ASSERT_EQ(vocalith::allCases<Step>.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& [step, raw, description] = steps[i];
        EXPECT_EQ(vocalith::allCases<Step>[i], step);
        EXPECT_EQ(MN::LSEEND::rawValue(step), raw);
        EXPECT_EQ(vocalith::fromRawValue<Step>(raw), step);
        EXPECT_EQ(MN::LSEEND::description(step), description);
    }
    for (std::int64_t bad : {0, 6, -1, 100}) EXPECT_FALSE(vocalith::fromRawValue<Step>(bad).has_value()) << bad;

    EXPECT_EQ(MN::LSEEND::name(LVariant::ami, Step::step100ms), "ls_eend_ami_100ms");
    EXPECT_EQ(MN::LSEEND::fileName(LVariant::ami, Step::step100ms), "100ms/ls_eend_ami_100ms.mlmodelc");
    EXPECT_EQ(MN::LSEEND::fileName(LVariant::callhome, Step::step500ms), "500ms/ls_eend_ch_500ms.mlmodelc");
    EXPECT_EQ(MN::LSEEND::bundle(LVariant::dihard2, Step::step300ms),
              std::vector<std::string>{"300ms/ls_eend_dih2_300ms.mlmodelc"});
    EXPECT_EQ(MN::LSEEND::defaultVariant, LVariant::dihard3);
    EXPECT_EQ(MN::LSEEND::defaultStep, Step::step100ms);
    EXPECT_EQ(MN::LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    const NameSet all = MN::LSEEND::requiredModels();
    EXPECT_EQ(all.size(), 20u);
    EXPECT_EQ(all.count("500ms/ls_eend_ch_500ms.mlmodelc"), 1u);
    EXPECT_EQ(all.count("200ms/ls_eend_dih3_200ms.mlmodelc"), 1u);
}
