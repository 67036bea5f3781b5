#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "InflectTestSupport.hpp"
#include "tts/inflect/InflectConstants.hpp"
#include "tts/inflect/InflectModelStore.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/inflect/InflectSynthesizer.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using inflecttest::expectInflectError;
using C = InflectError::Case;
using Ids = std::vector<std::int32_t>;
using platform::coreml::MLComputeUnits;

namespace {

// The stand-in's audio lays the latent out frame by frame: 256 t + c is z[c, t], 256 t + C the mask.
float at(const std::vector<float>& audio, int frame, int channel) {
    return audio.at(static_cast<std::size_t>(frame) * 256 + static_cast<std::size_t>(channel));
}

class InflectSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { repo = inflecttest::installRepo(root.path()); }

    InflectSynthesizer synthesizer(InflectVariant variant = InflectVariant::micro) {
        if (variant == InflectVariant::nano) inflecttest::installRepo(root.path(), "nano");
        auto store = std::make_shared<InflectModelStore>(variant, fs::path(root.path()), MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return InflectSynthesizer{store, variant};
    }

    tavro::testsupport::TempDir root;
    fs::path repo;
    vocalith::test::LogCapture log;
};

// The published SplitMix64 step and the generator's (0, 1] uniforms, written out again.
struct Reference {
    std::uint64_t state;
    float uniform() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<float>((z >> 40) + 1) * 0x1.0p-24f;
    }
};

TEST_F(InflectSynthesizerTest, TokenCountsOutsideTheEncoderFailBeforeAnyModelRuns) {
    const auto synth = synthesizer();
    expectInflectError([&] { synth.synthesize({}, 0.0f, 1.0f, 1); }, C::inputProcessingFailed,
                       "Inflect input processing failed: token count 0 out of range (1...512)");
    expectInflectError([&] { synth.synthesize(Ids(513, 1), 0.0f, 1.0f, 1); }, C::inputProcessingFailed,
                       "Inflect input processing failed: token count 513 out of range (1...512)");
    EXPECT_EQ(synth.synthesize({0}, 0.0f, 1.0f, 1).size(), 256u);         // one frame
    EXPECT_EQ(synth.synthesize(Ids(512, 0), 0.0f, 1.0f, 1).size(), 512u * 256);
    expectInflectError([&] { InflectSynthesizer{nullptr, InflectVariant::micro}.synthesize({1}, 0, 1, 1); },
                       C::notInitialized, "Inflect backend is not initialized; call initialize() first.");
}

TEST_F(InflectSynthesizerTest, TheSmallestBucketHoldingEveryFrameRuns) {
    const auto synth = synthesizer();
    struct Case {
        Ids tokens;
        int frames, bucket;
    };
    // Token k lasts k + 1 frames.
    for (const Case& c : {Case{{255}, 256, 256}, Case{{100, 155}, 257, 384}, Case{{2047}, 2048, 2048}}) {
        const auto audio = synth.synthesize(c.tokens, 0.0f, 1.0f, 7);
        EXPECT_EQ(audio.size(), static_cast<std::size_t>(c.frames) * 256) << c.frames;
        EXPECT_TRUE(log.contains("synthesizer bucket f" + std::to_string(c.bucket) + " loaded")) << c.frames;
        EXPECT_FLOAT_EQ(at(audio, c.frames / 2, 192), 1.0f);  // inside y_mask
    }
    expectInflectError([&] { synth.synthesize({2048}, 0.0f, 1.0f, 7); }, C::durationOverflow,
                       "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST_F(InflectSynthesizerTest, DurationsFollowSpeedAndRefuseWhatCannotBeCounted) {
    const float ln3 = std::log(3.0f);
    EXPECT_EQ(InflectSynthesizer::durations({ln3, ln3}, 2, 2.0f), (std::vector<int>{2, 2}));
    EXPECT_EQ(InflectSynthesizer::durations({ln3, 0.0f}, 2, 1.0f), (std::vector<int>{3, 1}));
    EXPECT_EQ(InflectSynthesizer::durations({ln3}, 1, -1.0f), (std::vector<int>{0}));
    // Speed 0, a NaN speed or a denormal one: no integer to convert.
    for (float speed : {0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-45f}) {
        try {
            InflectSynthesizer::durations({ln3}, 1, speed);
            ADD_FAILURE() << "speed " << speed << " gave durations";
        } catch (const InflectError& e) {
            EXPECT_EQ(e.errorCase(), C::inputProcessingFailed) << e.what();
            EXPECT_NE(std::string(e.what()).find("predicted duration of token 0 is not finite"), std::string::npos);
        }
    }
    // A tiny speed gives finite durations far past any integer.
    try {
        InflectSynthesizer::durations({ln3, ln3}, 2, 1e-30f);
        ADD_FAILURE() << "tiny speed gave durations";
    } catch (const InflectError& e) {
        EXPECT_EQ(e.errorCase(), C::durationOverflow);
        EXPECT_EQ(e.frames(), std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(e.largestBucket(), 2048);
    }
    const auto synth = synthesizer();
    expectInflectError([&] { synth.synthesize({3, 4}, 0.5f, -1.0f, 1); }, C::inputProcessingFailed,
                       "Inflect input processing failed: predicted zero total duration");
    expectInflectError([&] { synth.synthesize({3, 4}, 0.5f, 0.0f, 1); }, C::inputProcessingFailed,
                       "Inflect input processing failed: predicted duration of token 0 is not finite (speed 0.000000)");
    // Speed 2: token 5 lasts ceil(5.5 / 2) = 3 frames.
    EXPECT_EQ(synth.synthesize({5}, 0.0f, 2.0f, 1).size(), 3u * 256);
}

TEST_F(InflectSynthesizerTest, TheLatentIsTheExpandedMeansPlusSeededNoise) {
    const auto synth = synthesizer();
    // Without noise: frame t of token j holds 0.001 token + 0.0001 c, frames past T are silent.
    const auto quiet = synth.synthesize({10, 20}, 0.0f, 1.0f, 3);
    ASSERT_EQ(quiet.size(), 32u * 256);
    EXPECT_NEAR(at(quiet, 5, 7), 0.010f + 0.0007f, 1e-6);
    EXPECT_NEAR(at(quiet, 11, 7), 0.020f + 0.0007f, 1e-6);
    EXPECT_NEAR(at(quiet, 30, 191), 0.020f + 0.0191f, 1e-6);
    EXPECT_FLOAT_EQ(at(quiet, 30, 200), 0.0f);

    // With noise: channel 120 of frame 0 takes the 61st pair, cos of the angle; 121 its sine.
    const float noiseScale = 0.667f;
    const auto noisy = synth.synthesize({10, 20}, noiseScale, 1.0f, 42);
    Reference ref{42};
    for (int i = 0; i < 120; ++i) ref.uniform();
    const float u1 = ref.uniform(), u2 = ref.uniform();
    const float r = std::sqrt(-2.0f * std::log(u1)), theta = u2 * 6.283185f;
    const float scale = std::exp(std::log(0.01f));
    EXPECT_NEAR(at(noisy, 0, 120), 0.022f + noiseScale * (r * std::cos(theta) * scale), 1e-6);
    EXPECT_NEAR(at(noisy, 0, 121), 0.0221f + noiseScale * (r * std::sin(theta) * scale), 1e-6);

    EXPECT_EQ(synth.synthesize({10, 20}, noiseScale, 1.0f, 42), noisy);
    EXPECT_NE(synth.synthesize({10, 20}, noiseScale, 1.0f, 43), noisy);
    EXPECT_EQ(synth.synthesize({10, 20}, noiseScale, 1.0f, 0),
              synth.synthesize({10, 20}, noiseScale, 1.0f, 0x9E3779B97F4A7C15ull));
}

TEST_F(InflectSynthesizerTest, AudioIsCutFadedAndClamped) {
    const auto synth = synthesizer();
    // Token 1500: means of 1.5 and more, clamped; the first and last samples faded to 0.
    const auto loud = synth.synthesize({1500}, 0.0f, 1.0f, 1);
    ASSERT_EQ(loud.size(), 1501u * 256);
    EXPECT_FLOAT_EQ(at(loud, 3, 0), 1.0f);
    EXPECT_FLOAT_EQ(loud.front(), 0.0f);
    EXPECT_NEAR(at(loud, 0, 60), (1.5f + 0.006f) * 0.5f, 1e-5);  // halfway through the 120-sample fade
    EXPECT_NEAR(at(loud, 1500, 192), 63.0f / 120.0f, 1e-6);       // the mask, 64th sample from the end

    // Audio shorter than T x 256 is kept whole.
    inflecttest::swapIn(repo, "audio_short");
    const auto shortAudio = synthesizer().synthesize({100}, 0.0f, 1.0f, 1);
    EXPECT_EQ(shortAudio.size(), 1000u);

    std::vector<float> hundred(100, 1.0f), one(1, 1.0f), thousand(1000, 1.0f);
    InflectSynthesizer::edgeFade(hundred);
    InflectSynthesizer::edgeFade(one);
    InflectSynthesizer::edgeFade(thousand);
    EXPECT_FLOAT_EQ(hundred[25], 0.5f);  // length 50
    EXPECT_FLOAT_EQ(hundred[74], 0.5f);
    EXPECT_FLOAT_EQ(hundred[49], 49.0f / 50.0f);
    EXPECT_FLOAT_EQ(one[0], 1.0f);
    EXPECT_FLOAT_EQ(thousand[60], 0.5f);  // length 120
    EXPECT_FLOAT_EQ(thousand[120], 1.0f);
    EXPECT_FLOAT_EQ(thousand[999], 0.0f);
}

TEST_F(InflectSynthesizerTest, NanoUsesItsOwnChannelCount) {
    const auto audio = synthesizer(InflectVariant::nano).synthesize({10}, 0.0f, 1.0f, 1);
    ASSERT_EQ(audio.size(), 11u * 256);
    EXPECT_FLOAT_EQ(at(audio, 5, 128), 1.0f);
    EXPECT_NEAR(at(audio, 5, 127), 0.010f + 0.0127f, 1e-6);
}

// Every damaged copy of the encoder's statistics (checked at load and read) and durations and of the
// synthesizer's audio: the engine's own error, or (a valid export) the undamaged audio.
TEST_F(InflectSynthesizerTest, DamagedModelsGiveTheEnginesErrorOrTheRightAudio) {
    const auto reference = synthesizer().synthesize({10, 20}, 0.5f, 1.0f, 7);
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_inflect");
    ASSERT_GE(damaged.size(), 40u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        fs::remove_all(repo);
        fs::create_directory_symlink(d.path, repo);
        try {
            const auto audio = synthesizer().synthesize({10, 20}, 0.5f, 1.0f, 7);
            ASSERT_EQ(audio.size(), reference.size());
            const float tolerance = d.validExport ? 1e-2f : 0.0f;
            for (std::size_t i = 0; i < audio.size(); ++i) ASSERT_NEAR(audio[i], reference[i], tolerance) << i;
        } catch (const InflectError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            // A renamed output is refused by the load of its model (a synthesizer bucket's on first use).
            if (tavro::testsupport::isRenamedOutput(d)) {
                EXPECT_EQ(e.errorCase(), C::corruptedModel) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(d, e.what())) << e.what();
            }
        }
    }
}

TEST_F(InflectSynthesizerTest, EncoderOutputsOfEveryFloatWidthAreRead) {
    const auto reference = synthesizer().synthesize({10, 20}, 0.0f, 1.0f, 1);
    for (const char* variant : {"encoder_f16", "encoder_f64"}) {
        inflecttest::swapIn(repo, variant);
        const auto audio = synthesizer().synthesize({10, 20}, 0.0f, 1.0f, 1);
        ASSERT_EQ(audio.size(), reference.size()) << variant;  // same durations
        EXPECT_NEAR(at(audio, 11, 7), at(reference, 11, 7), 1e-4) << variant;
    }
    struct Broken {
        const char* variant;
        std::string description;
    };
    for (const Broken& b :
         {Broken{"encoder_i32",
                 "Inflect CoreML prediction failed: encoder: output \"m_p\" has [1, 192, 512] int32, needed a float "
                 "element type"}}) {
        inflecttest::swapIn(repo, b.variant);
        const auto synth = synthesizer();
        expectInflectError([&] { synth.synthesize({10}, 0.0f, 1.0f, 1); }, C::predictionFailed, b.description);
    }
    // An encoder whose durations come under another name is refused when it loads.
    inflecttest::swapIn(repo, "encoder_no_logw");
    expectInflectError([&] { synthesizer(); }, C::corruptedModel,
                       "Inflect model encoder.mlmodelc failed to load: encoder: output \"logw\" is missing");
    // Statistics of another channel count than the variant's are refused when the encoder loads.
    inflecttest::swapIn(repo, "encoder_narrow");
    expectInflectError([&] { synthesizer(); }, C::corruptedModel,
                       "Inflect model encoder.mlmodelc failed to load: encoder: metadata \"interChannels\" is 192 but "
                       "output \"m_p\" has shape [1, 8, 512]");
}

}  // namespace
