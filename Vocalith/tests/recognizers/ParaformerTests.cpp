// Paraformer: integrate-and-fire, the stand-in models run to scripted text, timestamps, loading.
#include <gtest/gtest.h>

#include <fstream>

#include "../LogCapture.hpp"
#include "RecognizerTestSupport.hpp"
#include "recognizers/ParaformerCif.hpp"
#include "recognizers/ParaformerConfig.hpp"
#include "recognizers/ParaformerManager.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using recogtest::expectProcessingFailed;

namespace {
constexpr int frameSamples = 960;  // one stand-in feature frame: 60 ms

struct Token {
    int frame;
    float alpha;
    int id;
};

// Audio the stand-ins read as tokens: sample 0 of a frame is its alpha, sample 1 + id votes for id.
std::vector<float> script(int frames, const std::vector<Token>& tokens) {
    std::vector<float> a(static_cast<std::size_t>(frames) * frameSamples, 0.0f);
    for (const auto& t : tokens) {
        const std::size_t base = static_cast<std::size_t>(t.frame) * frameSamples;
        a[base] = t.alpha;
        a[base + 1 + static_cast<std::size_t>(t.id)] = 1.0f;
    }
    return a;
}

ParaformerManager paraformerManager(const char* variant = "good") {
    return ParaformerManager(ParaformerModels::load(recogtest::models("paraformer", variant)));
}
}  // namespace

TEST(ParaformerCif, FiresOncePerStepAndCarriesTheRest) {
    const std::vector<std::vector<float>> rows{{1, 0}, {0, 1}, {1, 1}};
    auto r = ParaformerCif::integrateAndFireWithFireFrames(rows, {2.5f, 0.1f, 0.0f});
    // Frame 0 fires with weight 1 of its row; 1.5 carries, so frame 1 fires too; 0.6 + 0.45 fires at the tail.
    ASSERT_EQ(r.fireFrames, (std::vector<int>{0, 1, 3}));
    EXPECT_FLOAT_EQ(r.embeds[0][0], 1.0f);
    EXPECT_FLOAT_EQ(r.embeds[1][0], 1.5f);
    EXPECT_NEAR(r.embeds[1][1], -0.5f, 1e-6);  // used = 0.1 - 0.6
    EXPECT_TRUE(ParaformerCif::integrateAndFireWithFireFrames({}, {}).embeds.empty());  // the tail alone stays below 1
    const auto tail = ParaformerCif::integrateAndFireWithFireFrames({{2, 4}}, {0.6f});
    ASSERT_EQ(tail.fireFrames, (std::vector<int>{1}));
    EXPECT_FLOAT_EQ(tail.embeds[0][1], 2.4f);
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(rows, {1.0f}), std::invalid_argument);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(0), 128);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(512), 512);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(5000), 1800);
}

TEST(ParaformerModel, TranscribesScriptedTokens) {
    auto asr = paraformerManager();
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::string expected;
    };
    std::vector<Token> many;
    for (int f = 0; f < 200; ++f) many.push_back({f, 1.0f, 11});
    const std::vector<Case> cases{
        {"words", script(8, {{2, 1.0f, 9}, {4, 0.5f, 7}, {5, 0.5f, 7}}), "hello world"},
        {"tail step fires", script(4, {{2, 0.6f, 3}}), "你"},
        {"continuation marker stays on this path", script(6, {{1, 1.0f, 5}, {3, 1.0f, 6}}), "hel@@lo"},
        {"no frames", std::vector<float>(500, 0.0f), ""},
        {"silence", script(30, {}), ""},
        {"only the first 128 tokens", script(200, many), std::string(128, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(asr.transcribe(c.audio), c.expected) << c.name;
    // A float16 encoder output is widened row by row.
    EXPECT_EQ(paraformerManager("halfenc").transcribe(cases[0].audio), "hello world");
}

TEST(ParaformerModel, LongAudioIsTruncatedTo512Frames) {
    test::LogCapture log;
    auto asr = paraformerManager();
    EXPECT_EQ(asr.transcribe(script(600, {{100, 1.0f, 9}, {550, 1.0f, 7}})), "hello");
    EXPECT_TRUE(log.contains("[ParaformerManager] audio too long (600 frames); truncating to 512")) << log.all();
}

TEST(ParaformerModel, OutputsSmallerThanTheShapesReadAreRefused) {
    const auto audio = script(8, {{1, 1.0f, 9}, {3, 1.0f, 7}, {5, 1.0f, 4}});
    const auto run = [&](const char* variant) { return [&, variant] { paraformerManager(variant).transcribe(audio); }; };
    expectProcessingFailed(run("shortalphas"), "Paraformer CifAlphas produced `alphas` of shape [1, 4]");
    expectProcessingFailed(run("narrowenc"), "Paraformer encoder produced `enc_out` of shape [1, 128, 256]");
    expectProcessingFailed(run("shortlogits"), "Paraformer decoder produced `logits` of shape [1, 2, 16]");
    // A decoder whose scores come under another name is refused when the models load.
    expectProcessingFailed([] { ParaformerModels::load(recogtest::models("paraformer", "nologits")); },
                           "Paraformer decoder (ParaformerDecoder.mlmodelc): output \"logits\" is missing");
}

TEST(ParaformerLoading, PrecisionVocabularyAndMissingFiles) {
    test::LogCapture log;
    const auto folder = recogtest::models("paraformer", "good");
    EXPECT_EQ(ParaformerModels::load(folder, ParaformerPrecision::int8).vocabulary.size(), 16u);
    EXPECT_TRUE(log.contains("[ParaformerModels] Loaded Paraformer (encoder/decoder: int8, vocab: 16)")) << log.all();
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    EXPECT_FALSE(fromRawValue<ParaformerPrecision>("fp32").has_value());

    tavro::testsupport::TempDir dir;
    const std::filesystem::path d = dir.path();
    const auto writeVocab = [&](const std::string& json) { std::ofstream(d / "vocab.json") << json; };
    expectProcessingFailed([&] { ParaformerModels::load(d); }, "Paraformer model not found: ParaformerPreprocessor");
    EXPECT_FALSE(ParaformerModels::modelsExist(d));
    for (const char* name : {"ParaformerPreprocessor", "ParaformerEncoder", "ParaformerCifAlphas", "ParaformerDecoder"})
        std::filesystem::copy(folder / (std::string(name) + ".mlmodelc"), d / (std::string(name) + ".mlmodelc"),
                              std::filesystem::copy_options::recursive);
    // Keys that are no ids are notes of the file; "+4" is id 4. A vocabulary that does not reach
    // every score the decoder returns is another model's.
    writeVocab(R"({"3": "a", "abc": "skipped", "-1": "neg", "+4": "b"})");
    expectProcessingFailed([&] { ParaformerModels::load(d); },
                           "Paraformer decoder: vocab.json has ids up to 4 but output \"logits\" has shape");
    std::string pieces = R"({"abc": "skipped", "+15": "p")";
    for (int i = 0; i < 15; ++i) pieces += ", \"" + std::to_string(i) + "\": \"p" + std::to_string(i) + "\"";
    writeVocab(pieces + "}");
    const auto vocab = ParaformerModels::load(d).vocabulary;
    EXPECT_EQ(vocab.size(), 16u);
    EXPECT_EQ(vocab.at(15), "p");
    writeVocab(R"(["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q"])");
    expectProcessingFailed([&] { ParaformerModels::load(d); }, "vocab.json has ids up to 16");
    const std::vector<std::pair<const char*, const char*>> bad{
        {"", "vocab.json: the file is empty"},
        {"{not json", "vocab.json: not valid JSON"},
        {"[\"a\", 2]", "vocab.json: \"[1]\": expected a string, got 2"},
        {R"({"0": true})", "vocab.json: \"0\": expected a string, got true"},
        {"42", "vocab.json: expected an array or an object of pieces"}};
    for (const auto& [text, error] : bad) {
        writeVocab(text);
        expectProcessingFailed([&] { ParaformerModels::load(d); }, error);
    }
}

TEST(ParaformerTimestamps, TokensSnapToEnergyAndContinuationsMerge) {
    auto asr = paraformerManager();
    // Pieces ▁你, hel@@, lo, ▁world at 0.3, 0.6, 0.9 and 1.2 s; each frame's energy sits in its first 10 ms.
    const auto audio = script(25, {{5, 1.0f, 3}, {10, 1.0f, 5}, {15, 1.0f, 6}, {20, 1.0f, 7}});
    const auto segments = asr.transcribeWithTimestamps(audio);
    ASSERT_EQ(segments.size(), 3u);
    const std::vector<std::tuple<std::string, double, double>> expected{
        {"你", 0.29, 0.31}, {"hello", 0.59, 0.91}, {"world", 1.19, 1.21}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(segments[i].text, std::get<0>(expected[i]));
        EXPECT_NEAR(segments[i].startTime, std::get<1>(expected[i]), 1e-9) << i;
        EXPECT_NEAR(segments[i].endTime, std::get<2>(expected[i]), 1e-9) << i;
    }
    EXPECT_TRUE(asr.transcribeWithTimestamps(script(30, {})).empty());
    // A last piece ending in "@@" loses the marker.
    const auto last = asr.transcribeWithTimestamps(script(12, {{3, 1.0f, 9}, {8, 1.0f, 10}}));
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1].text, "end");
}

TEST(ParaformerTimestamps, Measures) {
    using M = ParaformerManager;
    EXPECT_EQ(M::cifWoHiddenFireIndices({0.5f, 0.6f, 2.5f, 0.0f}, 0.9999f), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(M::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    std::vector<float> a(400, 0.0f);
    for (int i = 160; i < 320; ++i) a[static_cast<std::size_t>(i)] = (i % 2) ? 0.5f : -0.5f;
    EXPECT_EQ(M::energyEnvelope(a, 16000, 0.01), (std::vector<float>{0.0f, 0.5f}));  // partial window dropped
    EXPECT_EQ(M::smooth({0, 3, 0, 3}, 3), (std::vector<float>{1.5f, 1, 2, 1.5f}));
    EXPECT_EQ(M::smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(M::percentile({5, 1, 4, 2, 3}, 0.5f), 3.0f);
    EXPECT_EQ(M::percentile({5, 1, 4, 2, 3}, 0.1f), 1.0f);
    EXPECT_EQ(M::percentile({}, 0.5f), 0.0f);
    const std::vector<float> env{0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1};
    // Runs (1,3) and (6,9); the centroid at 0.08 s is nearer the second.
    auto span = M::energySpan(0, 1, 0.08, env, 0.01, 0.5f, 3);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->first, 0.06, 1e-12);
    EXPECT_NEAR(span->second, 0.09, 1e-12);
    span = M::energySpan(0, 1, 0.0, env, 0.01, 0.5f, 3);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->first, 0.01, 1e-12);
    // The search stops at `to`: the second run is cut to 6..7, too short.
    span = M::energySpan(0.04, 0.075, 0.07, env, 0.01, 0.5f, 3);
    EXPECT_FALSE(span);
    EXPECT_FALSE(M::energySpan(0.2, 0.3, 0.25, env, 0.01, 0.5f, 3));
    EXPECT_FALSE(M::energySpan(0, 1, 0, std::vector<float>(10, 0.0f), 0.01, 1e-4f, 3));
}
