// The Mimi decoder's streaming state: initial values from the pack, one decode per frame, and
// the refusals of short or missing outputs.
#include <gtest/gtest.h>

#include "PocketTtsTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/pockettts/PocketTtsMimiDecoder.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using namespace vocalith::PocketTtsSynthesizer;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {
const std::vector<float> quarterLatent(32, 0.25f);  // sums to 8
}

TEST(PocketTtsMimiDecoder, InitialStateComesFromExactlySizedFiles) {
    const auto mimi = model(englishPack(), "mimi_decoder");
    const auto keys = PocketTtsMimiKeys::discover(*mimi);
    const auto state = loadMimiInitialState(englishPack(), keys);
    ASSERT_EQ(state.tensors.size(), 3u);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 5.0);
    EXPECT_EQ(state.tensors.at("attn1_cache")->value(0), 0.0);  // its file is one float short
    EXPECT_EQ(state.tensors.at("attn0_cache")->shape(), (platform::coreml::Shape{1, 4, 8}));

    tavro::testsupport::TempDir empty;
    fs::create_directories(fs::path(empty.path()) / "constants_bin" / "mimi_init_state");
    const auto zeros = loadMimiInitialState(empty.path(), keys);
    for (const auto& [name, tensor] : zeros.tensors) EXPECT_EQ(tensor->value(0), 0.0) << name;
}

// The state shapes come from the decoder's declared inputs: one that no memory holds, or a
// dimension the model leaves open, is the engine's error before anything is allocated.
TEST(PocketTtsMimiDecoder, DeclaredStateShapesThatSizeNoStateAreRefused) {
    tavro::testsupport::TempDir empty;
    for (const platform::coreml::Shape& shape : {platform::coreml::Shape{1, std::int64_t{1} << 40},
                                                 platform::coreml::Shape{1, -1, 8},
                                                 platform::coreml::Shape{std::int64_t{1} << 32, std::int64_t{1} << 32}}) {
        PocketTtsMimiKeys keys;
        keys.stateShapes["attn0_cache"] = shape;
        try {
            loadMimiInitialState(empty.path(), keys);
            ADD_FAILURE() << "no error for " << platform::coreml::shapeText(shape);
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.errorCase(), PocketTTSError::Case::corruptedModel) << e.what();
            EXPECT_NE(std::string(e.what()).find("attn0_cache"), std::string::npos) << e.what();
        }
    }
}

TEST(PocketTtsMimiDecoder, CarriesTheStateFromFrameToFrame) {
    const auto mimi = model(englishPack(), "mimi_decoder");
    const auto keys = PocketTtsMimiKeys::discover(*mimi);
    auto state = loadMimiInitialState(englishPack(), keys);
    const auto bystander = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
    state.tensors["unpaired"] = bystander;
    auto first = runMimiDecoder(quarterLatent, state, *mimi, keys);
    ASSERT_EQ(first.size(), 1920u);
    EXPECT_EQ(first.front(), 13.0f / kMimiLevelScale);
    EXPECT_EQ(first.back(), 13.0f / kMimiLevelScale);
    auto second = runMimiDecoder(quarterLatent, state, *mimi, keys);
    EXPECT_EQ(second[100], 14.0f / kMimiLevelScale);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 7.0);
    EXPECT_EQ(state.tensors.at("attn0_cache")->value(31), 2.0);   // paired with var_7 (+1)
    EXPECT_EQ(state.tensors.at("attn1_cache")->value(0), 20.0);  // paired with var_20 (+10)
    EXPECT_EQ(state.tensors.at("unpaired"), bystander);

    // Zero state from an empty folder still decodes.
    tavro::testsupport::TempDir empty;
    auto fresh = loadMimiInitialState(empty.path(), keys);
    EXPECT_EQ(runMimiDecoder(quarterLatent, fresh, *mimi, keys)[0], 8.0f / kMimiLevelScale);
}

TEST(PocketTtsMimiDecoder, ReadsHalfPrecisionAudioAndRefusesShortData) {
    const auto variants = fixtures() / "variants";
    const auto f16 = model(variants, "mimi_f16");
    const auto f16Keys = PocketTtsMimiKeys::discover(*f16);
    auto state = loadMimiInitialState(englishPack(), f16Keys);
    const auto audio = runMimiDecoder(quarterLatent, state, *f16, f16Keys);
    ASSERT_EQ(audio.size(), 1920u);
    EXPECT_EQ(audio[1919], 13.0f / kMimiLevelScale);

    // The export promises 1920 samples and delivers 1000.
    const auto shortAudio = model(variants, "mimi_short_audio");
    const auto shortKeys = PocketTtsMimiKeys::discover(*shortAudio);
    auto shortState = loadMimiInitialState(englishPack(), shortKeys);
    expectProcessingFailed([&] { runMimiDecoder(quarterLatent, shortState, *shortAudio, shortKeys); },
                           "Mimi audio output has 1000 values, expected 1920");
    expectProcessingFailed([&] { runMimiDecoder(std::vector<float>(31), shortState, *shortAudio, shortKeys); },
                           "Mimi latent has 31 values, expected 32");
}

TEST(PocketTtsMimiDecoder, MissingStateTensorsAndOutputs) {
    const auto mimi = model(englishPack(), "mimi_decoder");
    const auto keys = PocketTtsMimiKeys::discover(*mimi);
    auto state = loadMimiInitialState(englishPack(), keys);
    state.tensors.erase("attn1_cache");
    expectProcessingFailed([&] { runMimiDecoder(quarterLatent, state, *mimi, keys); },
                           "Mimi state missing tensor 'attn1_cache'");

    auto renamed = keys;
    renamed.stateMapping[1].output = "nope";
    auto full = loadMimiInitialState(englishPack(), keys);
    const auto before = full.tensors.at("attn0_cache");
    expectProcessingFailed([&] { runMimiDecoder(quarterLatent, full, *mimi, renamed); },
                           "Missing Mimi state output: nope (for attn0_offset)");
    EXPECT_NE(full.tensors.at("attn0_cache"), before);  // the pair before it was taken over

    auto noAudio = keys;
    noAudio.audioOutput = "pcm";
    expectProcessingFailed([&] { runMimiDecoder(quarterLatent, full, *mimi, noAudio); }, "Missing Mimi audio output");
}
