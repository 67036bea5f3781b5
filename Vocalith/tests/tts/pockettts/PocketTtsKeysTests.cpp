// Discovery of the per-layer cache names and of the Mimi decoder's state pairing.
#include <gtest/gtest.h>

#include "PocketTtsTestSupport.hpp"
#include "coreml/MLModelDescription.hpp"
#include "tts/pockettts/PocketTtsLayerKeys.hpp"
#include "tts/pockettts/PocketTtsMimiKeys.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModelDescription;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::Shape;
using Kind = PocketTtsLayerKeys::ModelKind;

namespace {

const Shape cacheShape{2, 1, 512, 16, 64};

void add(std::map<std::string, MLFeatureDescription>& features, const std::string& name, std::optional<Shape> shape) {
    MLFeatureDescription d;
    d.name = name;
    d.type = shape ? MLFeatureType::multiArray : MLFeatureType::double_;
    if (shape) d.multiArrayConstraint = MLMultiArrayConstraint{*shape};
    features[name] = d;
}

std::string discoveryError(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(PocketTtsLayerKeys, DiscoversTheExportedModelsInLayerOrder) {
    const auto cond = model(englishPack(), "cond_prefill");
    const auto keys = PocketTtsLayerKeys::discover(*cond, Kind::conditioning, 6, "cond_prefill");
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1", "new_cache_3", "new_cache_5", "new_cache_7",
                                                        "new_cache_9", "new_cache_11"}));
    EXPECT_EQ(keys.positionKeys.front(), "new_position_2");
    EXPECT_EQ(keys.positionKeys.back(), "new_position_12");
    EXPECT_FALSE(keys.vCacheKeys);
    EXPECT_FALSE(keys.transformerOut);
    EXPECT_FALSE(keys.eosLogit);

    const auto flow = model(englishPack(), "flowlm_step");
    const auto flowKeys = PocketTtsLayerKeys::discover(*flow, Kind::flowlm, 6, "flowlm_step");
    EXPECT_EQ(flowKeys.transformerOut, "var_hidden");
    EXPECT_EQ(flowKeys.eosLogit, "var_eos");
    EXPECT_EQ(flowKeys.cacheKeys.size(), 6u);
}

TEST(PocketTtsLayerKeys, RefusesModelsThatDoNotMatchThePack) {
    const auto flow = model(englishPack(), "flowlm_step");
    EXPECT_EQ(discoveryError([&] { PocketTtsLayerKeys::discover(*flow, Kind::flowlm, 24, "flowlm_step"); }),
              "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6");
    const auto fivePositions = model(fixtures() / "variants", "flowlm_5pos");
    EXPECT_EQ(discoveryError([&] { PocketTtsLayerKeys::discover(*fivePositions, Kind::flowlm, 6, "flowlm_step"); }),
              "PocketTTS layer-key discovery on flowlm_step: 6 cache outputs but 5 position outputs");
    const auto noEos = model(fixtures() / "variants", "flowlm_no_eos_output");
    EXPECT_EQ(discoveryError([&] { PocketTtsLayerKeys::discover(*noEos, Kind::flowlm, 6, "flowlm_step"); }),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    try {
        PocketTtsLayerKeys::discover(*noEos, Kind::flowlm, 6, "flowlm_step");
    } catch (const PocketTtsLayerKeys::DiscoveryError& e) {
        EXPECT_EQ(e.errorCase(), PocketTtsLayerKeys::DiscoveryError::Case::missingFlowLMOutputs);
    }
}

TEST(PocketTtsLayerKeys, SortsCacheAndPositionNames) {
    MLModelDescription d;
    for (const char* n : {"new_cache_5", "new_cache_1", "cache_out", "new_cache_3", "new_cache_11_x"})
        add(d.outputDescriptionsByName, n, cacheShape);
    for (const char* n : {"pos_10", "pos", "pos_2", "x_07", "pos_1"}) add(d.outputDescriptionsByName, n, Shape{1});
    add(d.outputDescriptionsByName, "scalar", std::nullopt);       // no array constraint: ignored
    add(d.outputDescriptionsByName, "other", Shape{1, 2});        // unknown shape: ignored
    const auto keys = PocketTtsLayerKeys::discover(d, Kind::conditioning, 5, "m");
    EXPECT_EQ(keys.cacheKeys,
              (std::vector<std::string>{"new_cache_1", "new_cache_3", "new_cache_5", "new_cache_11_x", "cache_out"}));
    EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"pos_1", "pos_2", "x_07", "pos_10", "pos"}));
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("new_position_12"), 12);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x_07"), 7);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("pos"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("n99999999999999999999"), std::nullopt);
}

TEST(PocketTtsLayerKeys, FixedNeuralEngineNames) {
    const auto none = PocketTtsLayerKeys::aneKeys(0, Kind::conditioning);
    EXPECT_TRUE(none.cacheKeys.empty() && none.positionKeys.empty() && none.vCacheKeys && none.vCacheKeys->empty());
    const auto two = PocketTtsLayerKeys::aneKeys(2, Kind::flowlm);
    EXPECT_EQ(two.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(*two.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(two.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
    EXPECT_EQ(two.transformerOut, "transformer_out");
    EXPECT_EQ(two.eosLogit, "is_eos");
    EXPECT_FALSE(PocketTtsLayerKeys::aneKeys(2, Kind::conditioning).eosLogit);
}

TEST(PocketTtsMimiKeys, PairsStateInputsWithTheirOutputs) {
    const auto mimi = model(englishPack(), "mimi_decoder");
    const auto keys = PocketTtsMimiKeys::discover(*mimi);
    EXPECT_EQ(keys.audioOutput, "audio");
    using P = PocketTtsMimiKeys::StatePair;
    // Fixed order; equal shapes pair by the outputs' trailing numbers.
    EXPECT_EQ(keys.stateMapping,
              (std::vector<P>{{"attn0_cache", "var_7"}, {"attn0_offset", "var_3"}, {"attn1_cache", "var_20"}}));
    EXPECT_EQ(keys.stateShapes.size(), 3u);
    EXPECT_EQ(keys.stateShapes.at("attn0_cache"), (Shape{1, 4, 8}));
    EXPECT_FALSE(keys.stateShapes.count("latent"));

    EXPECT_TRUE(PocketTtsMimiKeys::discover(*model(fixtures() / "variants", "mimi_latent_only")).stateMapping.empty());
    EXPECT_EQ(discoveryError([] { PocketTtsMimiKeys::discover(*model(fixtures() / "variants", "mimi_3840")); }),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    EXPECT_EQ(discoveryError([] { PocketTtsMimiKeys::discover(*model(fixtures() / "variants", "mimi_unmatched")); }),
              "PocketTTS Mimi decoder: no output of shape [1, 2, 3] for state input 'conv0_prev'");
}

TEST(PocketTtsMimiKeys, SameNamedOutputsPairWhateverTheirShape) {
    MLModelDescription d;
    add(d.inputDescriptionsByName, "latent", Shape{1, 32});
    add(d.inputDescriptionsByName, "conv0_prev", Shape{1, 2, 3});
    add(d.inputDescriptionsByName, "upsample_partial", Shape{1, 5});
    add(d.inputDescriptionsByName, "custom_state", Shape{1, 5});  // not in the fixed order
    add(d.inputDescriptionsByName, "flag", std::nullopt);
    add(d.outputDescriptionsByName, "pcm", Shape{1, 1, 1920});
    add(d.outputDescriptionsByName, "conv0_prev", Shape{9});
    add(d.outputDescriptionsByName, "upsample_partial", Shape{1, 5});
    add(d.outputDescriptionsByName, "var_1", Shape{1, 5});
    const auto keys = PocketTtsMimiKeys::discover(d);
    EXPECT_EQ(keys.audioOutput, "pcm");
    EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"upsample_partial", "upsample_partial"},
                                                                            {"conv0_prev", "conv0_prev"}}));
    EXPECT_EQ(keys.stateShapes.size(), 3u);
    EXPECT_TRUE(keys.stateShapes.count("custom_state"));
}
