// Frame generation on scripted stand-ins: the flow stand-in signals the end of speech once its
// position reaches 97, its hidden state repeats the input sequence, the flow decoder adds the
// noise to it, and the Mimi stand-in's samples are the latent's sum plus a frame counter that
// starts at 5 (the pack's initial state).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "PocketTtsTestSupport.hpp"
#include "tts/pockettts/PocketTtsSynthesizer.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using namespace vocalith::PocketTtsSynthesizer;
using Kind = PocketTtsLayerKeys::ModelKind;

namespace {

struct Pack {
    std::shared_ptr<platform::coreml::MLModel> flow = model(englishPack(), "flowlm_step");
    std::shared_ptr<platform::coreml::MLModel> noEos = model(englishPack(), "flowlm_step_noeos");
    std::shared_ptr<platform::coreml::MLModel> decoder = model(englishPack(), "flow_decoder_fused");
    std::shared_ptr<platform::coreml::MLModel> mimi = model(englishPack(), "mimi_decoder");
    PocketTtsLayerKeys flowKeys = PocketTtsLayerKeys::discover(*flow, Kind::flowlm, 6, "flowlm_step");
    PocketTtsMimiKeys mimiKeys = PocketTtsMimiKeys::discover(*mimi);
};

const Pack& pack() {
    static const Pack p;
    return p;
}

std::vector<float> bos() {
    std::vector<float> v(32);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.125f * static_cast<float>(i);  // sums to 62
    return v;
}

KVCacheState cacheAt(std::int64_t position, bool split = false) {
    PocketTtsVoiceCacheSnapshot s;
    s.layers.assign(6, {{}, position});
    return kvCacheStateFromSnapshot(s, 6, split);
}

std::string words(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " w" : "w") + std::to_string(i);
    return text;
}

struct Run {
    std::vector<AudioFrame> frames;
    FrameLoopOutcome outcome;
    std::vector<std::pair<std::int64_t, std::size_t>> eosCalls;  // step, frames delivered by then
};

Run run(std::int64_t position, const std::string& text, int framesAfterEos, float temperature = 0.0f,
        const platform::coreml::MLModel* flow = nullptr, std::uint64_t seed = 1, std::stop_source* stop = nullptr,
        std::size_t stopAfter = 0) {
    const auto& p = pack();
    auto state = cacheAt(position);
    auto mimiState = loadMimiInitialState(englishPack(), p.mimiKeys);
    SeededRNG rng(seed);
    Run r;
    const IoFrameModels models{flow ? *flow : *p.flow, p.flowKeys, *p.decoder, *p.mimi, p.mimiKeys};
    r.outcome = generateIoChunkFrames(
        state, bos(), text, framesAfterEos, temperature, models, mimiState, rng,
        [&](AudioFrame f) {
            r.frames.push_back(std::move(f));
            if (stop && r.frames.size() == stopAfter) stop->request_stop();
        },
        stop ? stop->get_token() : std::stop_token{},
        [&](std::int64_t step) { r.eosCalls.emplace_back(step, r.frames.size()); });
    return r;
}

}  // namespace

TEST(PocketTtsFrameGeneration, StopsFramesAfterTheEndOfSpeech) {
    const auto& p = pack();
    for (auto [framesAfterEos, expected] : {std::pair{1, 13}, {3, 15}}) {
        const auto flowCalls = p.flow->predictionCount();
        const auto decodeCalls = p.decoder->predictionCount();
        const auto mimiCalls = p.mimi->predictionCount();
        // Position 87: the logit is exactly -4 at step 9 (not the end) and -3 at step 10.
        const auto r = run(87, words(10), framesAfterEos);
        EXPECT_EQ(r.outcome.eosStep, 10);
        EXPECT_EQ(r.eosCalls, (std::vector<std::pair<std::int64_t, std::size_t>>{{10, 10}}));  // once, before frame 10
        EXPECT_EQ(r.outcome.maxFrames, 150);
        ASSERT_EQ(r.frames.size(), static_cast<std::size_t>(expected));
        EXPECT_EQ(p.flow->predictionCount() - flowCalls, static_cast<std::uint64_t>(expected + 1));  // one dropped step
        EXPECT_EQ(p.decoder->predictionCount() - decodeCalls, static_cast<std::uint64_t>(expected));
        EXPECT_EQ(p.mimi->predictionCount() - mimiCalls, static_cast<std::uint64_t>(expected));
        for (std::size_t i = 0; i < r.frames.size(); ++i) {
            EXPECT_EQ(r.frames[i].frameIndex, static_cast<int>(i));
            EXPECT_EQ(r.frames[i].samples.size(), 1920u);
        }
    }
}

TEST(PocketTtsFrameGeneration, ZeroTemperatureRepeatsTheStartAndStillDrawsNoise) {
    const auto r = run(87, words(10), 1, 0.0f, nullptr, 99);
    ASSERT_EQ(r.frames.size(), 13u);
    // The NaN start is replaced by bos_emb; every latent is then bos again (the stand-in's audio is
    // its level over kMimiLevelScale).
    for (std::size_t i = 0; i < r.frames.size(); ++i)
        EXPECT_EQ(r.frames[i].samples[7], (62.0f + 5.0f + static_cast<float>(i)) / kMimiLevelScale) << i;

    SeededRNG a(5), b(5);
    EXPECT_EQ(gaussianNoise(a, 0.0f), std::vector<float>(32, 0.0f));
    gaussianNoise(b, 0.7f);
    EXPECT_EQ(a.state, b.state);  // the draws do not depend on the temperature
    SeededRNG c(5);
    for (int i = 0; i < 64; ++i) c.next();
    EXPECT_NE(c.state, SeededRNG(5).state);
}

TEST(PocketTtsFrameGeneration, SeededNoiseIsReproducibleFrameByFrame) {
    const auto first = run(87, words(10), 1, 0.7f, nullptr, 42);
    const auto second = run(87, words(10), 1, 0.7f, nullptr, 42);
    const auto other = run(87, words(10), 1, 0.7f, nullptr, 43);
    ASSERT_EQ(first.frames.size(), 13u);
    SeededRNG rng(42);
    std::vector<float> latent = bos();
    for (std::size_t i = 0; i < first.frames.size(); ++i) {
        EXPECT_EQ(first.frames[i].samples, second.frames[i].samples);
        const auto noise = gaussianNoise(rng, 0.7f);
        for (std::size_t k = 0; k < 32; ++k) latent[k] += noise[k];
        const double expected = std::accumulate(latent.begin(), latent.end(), 0.0) + 5.0 + static_cast<double>(i);
        EXPECT_NEAR(first.frames[i].samples[0], expected / kMimiLevelScale, 1e-3 / kMimiLevelScale) << i;
    }
    EXPECT_NE(first.frames[3].samples, other.frames[3].samples);
}

TEST(PocketTtsFrameGeneration, CompletionCheckFailsOnlyWhenTheCacheWasTheLimit) {
    const auto& p = pack();
    // No end of speech: the cache (112 positions) limits a long chunk, and that fails after
    // every frame was delivered; a short chunk's own estimate (37) ends quietly.
    std::vector<AudioFrame> delivered;
    try {
        auto state = cacheAt(400);
        auto mimiState = loadMimiInitialState(englishPack(), p.mimiKeys);
        SeededRNG rng(1);
        generateIoChunkFrames(state, bos(), words(30), 1, 0.0f, {*p.noEos, p.flowKeys, *p.decoder, *p.mimi, p.mimiKeys},
                              mimiState, rng, [&](AudioFrame f) { delivered.push_back(std::move(f)); });
        ADD_FAILURE() << "no completion error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload(),
                  "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                  "position 400, capacity 512");
    }
    EXPECT_EQ(delivered.size(), 112u);
    const auto quiet = run(400, "one", 1, 0.0f, p.noEos.get());
    EXPECT_EQ(quiet.frames.size(), 37u);
    EXPECT_FALSE(quiet.outcome.eosStep);

    expectProcessingFailed([] { run(512, words(10), 1); },
                           "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended "
                           "at position 512, capacity 512");

    EXPECT_NO_THROW(validateGenerationCompleted(112, 400, 100, 3));
    EXPECT_NO_THROW(validateGenerationCompleted(37, 400, std::nullopt, 3));
    EXPECT_THROW(validateGenerationCompleted(112, 400, 110, 3), PocketTTSError);
    EXPECT_THROW(validateGenerationCompleted(0, 600, std::nullopt, 3), PocketTTSError);
}

TEST(PocketTtsFrameGeneration, CancellationStopsDeliveryAndSkipsTheCheck) {
    std::stop_source stop;
    const auto r = run(400, words(30), 1, 0.0f, pack().noEos.get(), 1, &stop, 3);
    EXPECT_EQ(r.frames.size(), 3u);
    EXPECT_TRUE(r.outcome.cancelled);
}

TEST(PocketTtsFrameGeneration, SplitCacheExportStartsFromTheBosSequence) {
    const auto& p = pack();
    const auto flow = model(fixtures() / "ane", "flowlm_step_ane");
    const auto keys = PocketTtsLayerKeys::aneKeys(6, Kind::flowlm);
    auto state = cacheAt(87, true);
    auto mimiState = loadMimiInitialState(englishPack(), p.mimiKeys);
    SeededRNG rng(3);
    std::vector<AudioFrame> frames;
    const auto outcome =
        generateIoChunkFrames(state, bos(), words(10), 1, 0.0f, {*flow, keys, *p.decoder, *p.mimi, p.mimiKeys},
                              mimiState, rng, [&](AudioFrame f) { frames.push_back(std::move(f)); });
    EXPECT_EQ(outcome.eosStep, 10);
    ASSERT_EQ(frames.size(), 13u);
    EXPECT_EQ(frames[0].samples[0], 67.0f / kMimiLevelScale);
    EXPECT_EQ(kvCachePosition(state), 87 + 14);
    EXPECT_EQ(state.vCaches->at(0)->value(0), 14.0);
}

TEST(PocketTtsFrameGeneration, RefusesShortOutputsAndInputs) {
    const auto variants = fixtures() / "variants";
    const auto& p = pack();
    const auto shortHidden = model(variants, "flowlm_short_hidden");
    expectProcessingFailed([&] { run(87, words(10), 1, 0.0f, shortHidden.get()); },
                           "transformer output has 512 values, expected 1024");

    auto state = cacheAt(0);
    const auto step = runFlowLMStep(createNaNSequence(), createBosEmbedding(bos()), state, *p.flow, p.flowKeys);
    EXPECT_EQ(step.eosLogit, -100.0f);
    EXPECT_EQ(kvCachePosition(state), 1);
    SeededRNG rng(1);
    const auto shortDecoder = model(variants, "flow_decoder_short");
    expectProcessingFailed([&] { flowDecode(step.transformerOut, 0.7f, *shortDecoder, rng); },
                           "fused flow decoder latent_final output has 16 values, expected 32");
    EXPECT_EQ(flowDecode(step.transformerOut, 0.0f, *p.decoder, rng), bos());

    auto noOutputs = p.flowKeys;
    noOutputs.eosLogit.reset();
    expectProcessingFailed([&] { runFlowLMStep(createNaNSequence(), createBosEmbedding(bos()), state, *p.flow, noOutputs); },
                           "flowlm_step layer keys missing transformer/eos outputs");
    auto wrongName = p.flowKeys;
    wrongName.eosLogit = "nope";
    expectProcessingFailed([&] { runFlowLMStep(createNaNSequence(), createBosEmbedding(bos()), state, *p.flow, wrongName); },
                           "Missing flowlm_step EOS logit");
    expectProcessingFailed([] { createBosEmbedding(std::vector<float>(31)); }, "BOS embedding has 31 values, expected 32");
    expectProcessingFailed([] { createSequenceFromLatent(std::vector<float>(16)); }, "latent has 16 values, expected 32");
    const auto nan = createNaNSequence();
    EXPECT_EQ(nan->shape(), (platform::coreml::Shape{1, 1, 32}));
    EXPECT_TRUE(std::isnan(nan->value(31)));
}

TEST(SeededRNG, SplitMixSeedingAndXoshiroDraws) {
    SeededRNG rng(0);
    EXPECT_EQ(rng.state, (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                                       0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL}));
    EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ULL);
    EXPECT_EQ(rng.next(), 0xBF6E1F784956452AULL);
    EXPECT_EQ(rng.next(), 0x1A5F849D4933E6E0ULL);
    SeededRNG bounded(9);
    for (int i = 0; i < 1000; ++i) EXPECT_LE(bounded.next((1u << 24) + 1), 1u << 24);

    SeededRNG noise(11);
    double sum = 0, squares = 0;
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        for (float v : gaussianNoise(noise, 1.0f)) {
            sum += v;
            squares += static_cast<double>(v) * v;
        }
    }
    const double mean = sum / (n * 32), variance = squares / (n * 32) - mean * mean;
    EXPECT_LT(std::fabs(mean), 0.05);
    EXPECT_NEAR(variance, 1.0, 0.08);
}
