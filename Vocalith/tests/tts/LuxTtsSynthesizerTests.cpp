// LuxTTS synthesis through the scripted stand-in models, whose outputs have a closed form (see
// tools/testmodels/gen_tts_luxtts.py): every step of the request can be checked against it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "../LogCapture.hpp"
#include "LuxTtsTestSupport.hpp"
#include "runtime/DoubleText.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/luxtts/LuxTtsMelExtractor.hpp"
#include "tts/luxtts/LuxTtsModelStore.hpp"
#include "tts/luxtts/LuxTtsSolver.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/luxtts/LuxTtsSynthesizer.hpp"
#include "tts/styletts2/StyleTTS2NoiseSource.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using Case = LuxTtsError::Case;

namespace {

std::vector<std::int64_t> ids(std::size_t count, std::int64_t first = 1) {
    std::vector<std::int64_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = first + static_cast<std::int64_t>(i % 40);
    return out;
}

float rmsOf(const std::vector<float>& prompt) {
    const std::size_t n = std::min<std::size_t>(prompt.size(), 120000);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(prompt[i]) * prompt[i];
    return static_cast<float>(std::sqrt(sum / n));
}

class LuxTtsSynth : public ::testing::Test {
protected:
    void SetUp() override {
        repo = luxtts_test::copyRepo(dir.path());
        reload();
    }
    void reload() {
        store = std::make_shared<LuxTtsModelStore>(fs::path(dir.path()), "gpu", std::nullopt);
        store->loadIfNeeded();
    }
    LuxTtsSynthesizer synthesizer() const { return LuxTtsSynthesizer(AppLogger("LuxTtsSynthesizer"), store); }
    LuxTtsSynthesisResult run(const std::vector<std::int64_t>& prompt, const std::vector<std::int64_t>& text,
                              const std::vector<float>& audio, float speed = 1.0f, std::uint64_t seed = 42) const {
        return synthesizer().synthesize(prompt, text, audio, speed, seed);
    }
    void expectError(const std::vector<std::int64_t>& prompt, const std::vector<std::int64_t>& text,
                     const std::vector<float>& audio, float speed, Case c, const std::string& message) const {
        luxtts_test::expectLuxError([&] { run(prompt, text, audio, speed); }, c, message);
    }

    // The output the stand-ins give for a request, computed here step by step in double precision.
    static std::vector<double> expectedSamples(const std::vector<std::int64_t>& prompt,
                                               const std::vector<std::int64_t>& text, std::vector<float> audio,
                                               double speed, std::int64_t& P, std::int64_t& G, std::int64_t& B) {
        audio.resize(std::min<std::size_t>(audio.size(), 120000));
        const float rms = rmsOf(audio);
        if (rms < 0.1f)
            for (auto& s : audio) s *= 0.1f / rms;
        const auto mel = LuxTtsMelExtractor().extract(audio);
        P = static_cast<std::int64_t>(mel.size());
        const auto w = static_cast<std::int64_t>(prompt.size() + text.size());
        const std::int64_t L = LuxTtsSolver::featuresLength(P, static_cast<std::int64_t>(prompt.size()),
                                                            static_cast<std::int64_t>(text.size()), speed);
        G = L - P;
        B = G <= 282 ? 282 : 555;
        std::vector<std::int64_t> all(prompt);
        all.insert(all.end(), text.begin(), text.end());
        const auto index = LuxTtsSolver::tokensIndex(w, L);
        double speechSum = 0;
        for (const auto& frame : mel)
            for (float v : frame) speechSum += double(v * 0.1f);
        const double common = speechSum / (1024.0 * 100.0) + 0.001 * double(1024 - L);
        std::vector<double> melIn(static_cast<std::size_t>(100 * B), std::log(1e-7f));
        for (std::int64_t j = 0; j < G; ++j) {
            const std::int64_t row = index[static_cast<std::size_t>(P + j)];
            for (int c = 0; c < 100; ++c) {
                const double embed = (row < w ? double(all[static_cast<std::size_t>(row)]) : 0.5) + 0.01 * c;
                melIn[static_cast<std::size_t>(c * B + j)] = 10.0 * (embed + common);
            }
        }
        const double meanMel = std::accumulate(melIn.begin(), melIn.end(), 0.0) / double(melIn.size());
        std::vector<double> out(static_cast<std::size_t>((G - 1) * 512));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = 0.001 * melIn[(i % 512 % 100) * static_cast<std::size_t>(B) + i / 512] + 0.0001 * meanMel;
        if (rms < 0.1f)
            for (auto& s : out) s *= double(rms) / 0.1;
        return out;
    }

    tavro::testsupport::TempDir dir;
    fs::path repo;
    std::shared_ptr<LuxTtsModelStore> store;
};

TEST_F(LuxTtsSynth, FollowsTheClosedFormOfTheStandIns) {
    const struct {
        double seconds, rms;
        std::size_t promptIds, textIds;
        float speed;
    } cases[] = {
        {1.0, 0.2, 10, 12, 1.0f},   // used as it is
        {1.0, 0.05, 10, 12, 1.0f},  // raised to 0.1 before the features, output lowered after
        {6.0, 0.3, 10, 5, 1.0f},    // only the first 5 s count
        {2.0, 0.15, 30, 40, 0.7f},  // slower speech, bucket 555
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::vector<float> audio = luxtts_test::tone(c.seconds, c.rms);
        if (c.seconds > 5)
            for (std::size_t i = 120000; i < audio.size(); ++i) audio[i] = 0.9f * ((i % 7) < 3 ? 1.0f : -1.0f);
        const auto prompt = ids(c.promptIds), text = ids(c.textIds, 5);
        std::int64_t P = 0, G = 0, B = 0;
        const auto expected = expectedSamples(prompt, text, audio, c.speed, P, G, B);
        vocalith::test::LogCapture log;
        const auto result = run(prompt, text, audio, c.speed);
        EXPECT_EQ(result.sampleRate, 48000);
        EXPECT_EQ(result.promptFrames, P);
        EXPECT_EQ(result.generatedFrames, G);
        EXPECT_EQ(result.featuresLength, P + G);
        ASSERT_EQ(result.samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(result.samples[i], expected[i], 2e-5) << "sample " << i;
        EXPECT_TRUE(log.contains("[LuxTtsSynthesizer] LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " +
                                 std::to_string(G) + " frames (bucket " + std::to_string(B) + "), " +
                                 std::to_string(expected.size()) + " samples @48kHz"))
            << log.all();
    }
}

TEST_F(LuxTtsSynth, PicksTheSmallestVocoderThatHoldsTheFrames) {
    const auto audio = luxtts_test::tone(1.0, 0.2);  // 94 frames; 47 prompt ids make 2 frames per token
    const auto at282 = run(ids(47), ids(141), audio, 1.0f);
    EXPECT_EQ(at282.generatedFrames, 282);
    EXPECT_EQ(at282.samples.size(), 281u * 512u);
    const auto at283 = run(ids(47), ids(141), audio, 0.9975f);
    EXPECT_EQ(at283.generatedFrames, 283);
    EXPECT_EQ(at283.samples.size(), 282u * 512u);
}

TEST_F(LuxTtsSynth, StartsFromTheSeededNoise) {
    luxtts_test::replaceBundle(repo, "gpu/FmDecoder.mlmodelc", "FmDecoderZero.mlmodelc");  // v = 0: features = noise
    reload();
    const auto audio = luxtts_test::tone(1.0, 0.2);
    const auto result = run(ids(10), ids(12), audio, 1.0f, 7);
    const std::int64_t P = result.promptFrames, G = result.generatedFrames, L = result.featuresLength;
    const auto noise = StyleTTS2NoiseSource(7).nextGaussianArray(static_cast<std::size_t>(L * 100));
    double sum = 0;
    for (std::int64_t j = 0; j < G; ++j)
        for (int c = 0; c < 100; ++c) sum += 10.0 * noise[static_cast<std::size_t>((P + j) * 100 + c)];
    const double meanMel = (sum + double(std::log(1e-7f)) * 100.0 * double(282 - G)) / (100.0 * 282);
    ASSERT_EQ(result.samples.size(), static_cast<std::size_t>((G - 1) * 512));
    for (std::size_t i = 0; i < result.samples.size(); ++i) {
        const double expected = 0.01 * noise[static_cast<std::size_t>((P + i / 512) * 100 + i % 512 % 100)] +
                                0.0001 * meanMel;
        ASSERT_NEAR(result.samples[i], std::clamp(expected, -1.0, 1.0), 2e-6) << i;
    }
    EXPECT_EQ(run(ids(10), ids(12), audio, 1.0f, 7).samples, result.samples);
    EXPECT_NE(run(ids(10), ids(12), audio, 1.0f, 8).samples, result.samples);
}

TEST_F(LuxTtsSynth, ClipsThenRestoresTheQuietPromptsLoudness) {
    luxtts_test::replaceBundle(repo, "vocoder/Vocoder282.mlmodelc", "VocoderLoud282.mlmodelc");
    reload();
    const auto loud = run(ids(10), ids(12), luxtts_test::tone(1.0, 0.2));
    for (float s : loud.samples) ASSERT_EQ(s, 1.0f);
    const auto quietAudio = luxtts_test::tone(1.0, 0.05);
    const float rms = rmsOf(quietAudio);
    const auto quiet = run(ids(10), ids(12), quietAudio);
    for (float s : quiet.samples) ASSERT_NEAR(s, rms / 0.1f, 1e-6);
}

TEST_F(LuxTtsSynth, RefusesRequestsThatDoNotFit) {
    const auto audio = luxtts_test::tone(1.0, 0.2);  // P = 94
    const std::string tooLong = "LuxTTS input exceeds the fixed CoreML shape bucket: ";
    expectError({}, ids(3), audio, 1, Case::tokenizerFailed, "LuxTTS tokenizer failure: prompt produced no tokens");
    expectError(ids(3), {}, audio, 1, Case::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens");
    expectError(ids(3), ids(3), {}, 1, Case::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples");
    for (const float speed : {0.0f, -1.5f, std::numeric_limits<float>::quiet_NaN()})
        expectError(ids(3), ids(3), audio, speed, Case::invalidPromptAudio,
                    "LuxTTS prompt audio invalid: speed must be > 0 (got " + floatText(speed) + ")");
    expectError(ids(3), ids(3), std::vector<float>(24000, 0.0f), 1, Case::invalidPromptAudio,
                "LuxTTS prompt audio invalid: prompt audio is silent");
    expectError(ids(3), ids(3), luxtts_test::tone(0.005, 0.2), 1, Case::invalidPromptAudio,
                "LuxTTS prompt audio invalid: prompt too short for one mel frame");
    expectError(ids(200), ids(56), audio, 1, Case::inputTooLong, tooLong + "prompt + text tokens 256 + pad slot > 256");
    // 255 tokens pass the token check; 120 frames cannot give each of them one.
    expectError(ids(200), ids(55), audio, 1, Case::degenerateDuration, LuxTtsError::degenerateDuration(120, 255).what());
    expectError(ids(1), ids(10), audio, 1, Case::inputTooLong,
                tooLong + "features length 1034 > 1024 frames (shorter text or shorter prompt required)");
    expectError(ids(94), ids(1), audio, 1, Case::tokenizerFailed,
                "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short");
    expectError(ids(10), ids(60), audio, 1, Case::inputTooLong,
                tooLong + "generated frames 564 exceed the largest vocoder bucket (555)");
    // A tiny speed makes an estimate no integer holds.
    try {
        run(ids(3), ids(3), audio, std::numeric_limits<float>::denorm_min());
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), Case::inputTooLong) << e.what();
    }
    expectError(ids(3), {5, std::int64_t{1} << 40}, audio, 1, Case::tokenizerFailed,
                "LuxTTS tokenizer failure: token id 1099511627776 does not fit the text encoder's 32-bit input");
}

// Every damaged copy of the encoder, decoder and vocoder outputs: the engine's own error, or (a
// valid export) the undamaged samples.
TEST_F(LuxTtsSynth, DamagedModelsGiveTheEnginesErrorOrTheRightSamples) {
    const auto audio = luxtts_test::tone(1.0, 0.2);
    const auto reference = run(ids(10), ids(12), audio).samples;  // the fixture's copy of the stand-ins
    const auto speak = [&](const fs::path& folder) {
        fs::remove_all(repo);
        fs::create_directory_symlink(folder, repo);
        reload();
        return run(ids(10), ids(12), audio).samples;
    };
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_luxtts");
    ASSERT_GE(damaged.size(), 30u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        try {
            const auto samples = speak(d.path);
            ASSERT_EQ(samples.size(), reference.size());
            EXPECT_TRUE(tavro::testsupport::damagedJsonFile(d).empty()) << "a JSON file nested too deep or giving a key twice was read";
            const float tolerance = d.validExport ? 1e-2f : 0.0f;
            for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], reference[i], tolerance) << i;
        } catch (const LuxTtsError& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(d).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(d, e.what())) << e.what();
            }
            // A renamed output is refused by the load of its model (the vocoder's on first use).
            if (tavro::testsupport::isRenamedOutput(d)) {
                EXPECT_EQ(e.errorCase(), Case::corruptedModel) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(d, e.what())) << e.what();
            }
        }
    }
}

TEST_F(LuxTtsSynth, ReportsModelsThatMisbehave) {
    const auto audio = luxtts_test::tone(1.0, 0.2);
    // Rows of another feature width are refused when the encoder loads.
    luxtts_test::replaceBundle(repo, "gpu/TextEncoder.mlmodelc", "TextEncoderNarrow.mlmodelc");
    luxtts_test::expectLuxError([&] { reload(); }, Case::corruptedModel,
                                "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: TextEncoder: metadata \"featDim\" is "
                                "100 but output \"token_embeds\" has shape [1, 256, 50]");
    // Rows that look right under a zero batch: nothing to read, not memory past the output.
    luxtts_test::replaceBundle(repo, "gpu/TextEncoder.mlmodelc", "TextEncoderEmpty.mlmodelc");
    reload();
    try {
        run(ids(10), ids(12), audio);
        ADD_FAILURE() << "an empty token_embeds was read";
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), Case::inferenceFailed);
        EXPECT_NE(std::string(e.what()).find("[0, 256, 100]"), std::string::npos) << e.what();
    }
    luxtts_test::replaceBundle(repo, "gpu/TextEncoder.mlmodelc", "../repo/gpu/TextEncoder.mlmodelc");
    // A decoder whose output has another name is refused when it loads, not at its first step.
    luxtts_test::replaceBundle(repo, "gpu/FmDecoder.mlmodelc", "FmDecoderNoV.mlmodelc");
    luxtts_test::expectLuxError([&] { reload(); }, Case::corruptedModel,
                                "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: FmDecoder: output \"v\" is missing");
    luxtts_test::replaceBundle(repo, "gpu/FmDecoder.mlmodelc", "../repo/gpu/FmDecoder.mlmodelc");
    // Another graph in the vocoder's place (no "mel" input, no "audio" output): refused when the
    // vocoder loads, before a prediction.
    luxtts_test::replaceBundle(repo, "vocoder/Vocoder282.mlmodelc", "TextEncoderNarrow.mlmodelc");
    reload();
    expectError(ids(10), ids(12), audio, 1, Case::corruptedModel,
                "LuxTTS model vocoder/Vocoder282.mlmodelc failed to load: Vocoder282: output \"audio\" is missing");
    // An unloaded store: the encoder is gone.
    store->unload();
    expectError(ids(10), ids(12), audio, 1, Case::notInitialized, "LuxTTS is not initialized. Call initialize() first.");
}

}  // namespace
