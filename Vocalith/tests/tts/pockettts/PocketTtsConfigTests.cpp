// PocketTTS value types: compute-unit resolution, labels, languages, placements and error texts.
#include <gtest/gtest.h>

#include <unordered_set>

#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsComputeUnits.hpp"
#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/PocketTtsModelPlacement.hpp"

using namespace vocalith;
using platform::coreml::MLComputeUnits;
using U = MLComputeUnits;
using R = PocketTtsComputeUnits::Resolved;

TEST(PocketTtsComputeUnits, ResolvesUnsetFieldsToThePlacementDefaults) {
    struct Case {
        PocketTtsComputeUnits units;
        PocketTtsModelPlacement placement;
        R expected;
    };
    const auto pinnedFlow = PocketTtsComputeUnits{std::nullopt, U::cpuOnly, std::nullopt, std::nullopt, std::nullopt};
    const Case cases[] = {
        {PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::ane, {U::all, U::cpuAndNeuralEngine, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::gpu, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::aneState, {U::all, U::all, U::all, U::cpuOnly}},
        {pinnedFlow, PocketTtsModelPlacement::ane, {U::all, U::cpuOnly, U::all, U::cpuOnly}},
        {pinnedFlow, PocketTtsModelPlacement::gpu, {U::all, U::cpuOnly, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::avoidNeuralEngine(), PocketTtsModelPlacement::ane,
         {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
        {PocketTtsComputeUnits::avoidNeuralEngine(), PocketTtsModelPlacement::aneState,
         {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.units.resolved(c.placement), c.expected);
}

TEST(PocketTtsComputeUnits, EqualityAndHashingTellUnsetFromSet) {
    const auto uniform = PocketTtsComputeUnits::uniform(U::cpuOnly);
    EXPECT_EQ(uniform.mimiEncoder, U::cpuOnly);
    EXPECT_EQ(uniform.conditioner, U::cpuOnly);
    // A field set to its own default still differs from unset.
    PocketTtsComputeUnits sameAsDefault;
    sameAsDefault.conditioner = U::all;
    EXPECT_NE(sameAsDefault, PocketTtsComputeUnits::defaultUnits());
    EXPECT_EQ(sameAsDefault.resolved(PocketTtsModelPlacement::gpu),
              PocketTtsComputeUnits::defaultUnits().resolved(PocketTtsModelPlacement::gpu));
    std::unordered_set<PocketTtsComputeUnits> set{PocketTtsComputeUnits::defaultUnits(), sameAsDefault,
                                                  PocketTtsComputeUnits::avoidNeuralEngine(), uniform,
                                                  PocketTtsComputeUnits::uniform(U::cpuOnly)};
    EXPECT_EQ(set.size(), 4u);
    PocketTtsComputeUnits cpuOnlyConditioner;
    cpuOnlyConditioner.conditioner = U::cpuOnly;  // raw 0 must not hash like unset
    EXPECT_NE(std::hash<PocketTtsComputeUnits>{}(cpuOnlyConditioner),
              std::hash<PocketTtsComputeUnits>{}(PocketTtsComputeUnits::defaultUnits()));
}

TEST(PocketTtsComputeUnits, LabelsNameEveryRawValue) {
    EXPECT_EQ(pocketTtsLabel(U::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(U::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(U::all), "all");
    EXPECT_EQ(pocketTtsLabel(U::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(pocketTtsLabel(static_cast<U>(7)), "unknown(7)");
}

TEST(PocketTtsLanguage, RawValuesFoldersAndLayers) {
    EXPECT_EQ(allCases<PocketTtsLanguage>.size(), 10u);
    EXPECT_EQ(allCases<PocketTtsLanguage>.front(), PocketTtsLanguage::english);
    EXPECT_EQ(fromRawValue<PocketTtsLanguage>("french_24l"), PocketTtsLanguage::french24L);
    EXPECT_EQ(fromRawValue<PocketTtsLanguage>("french"), std::nullopt);
    EXPECT_EQ(fromRawValue<PocketTtsLanguage>("English"), std::nullopt);
    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::german24L), "v2.1/german_24l");
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::spanish24L), 24);
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::spanish), 6);
    int layers24 = 0;
    for (auto l : allCases<PocketTtsLanguage>) layers24 += transformerLayers(l) == 24;
    EXPECT_EQ(layers24, 5);
    EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>("aneState"), std::nullopt);
}

TEST(PocketTTSError, DescriptionsWrapTheMessage) {
    EXPECT_STREQ(PocketTTSError::corruptedModel("flowlm_step").what(), "Model flowlm_step is corrupted");
    EXPECT_STREQ(PocketTTSError::modelNotFound("mimi").what(), "Model mimi not found");
    EXPECT_STREQ(PocketTTSError::downloadFailed("x").what(), "Download failed: x");
    const auto e = PocketTTSError::processingFailed("y");
    EXPECT_EQ(e.errorDescription(), "Processing failed: y");
    EXPECT_EQ(e.payload(), "y");
    EXPECT_EQ(e.errorCase(), PocketTTSError::Case::processingFailed);
}
