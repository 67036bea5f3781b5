// NeuTTS synthesis through the scripted stand-in bundles: prompt, prefill, cache seeding, the
// sampling loop and its limits, the codec, and the top-k sampler on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "NeuTtsTestSupport.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLState.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/SplitMix64.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tts/neutts/NeuTtsPrompt.hpp"
#include "tts/neutts/NeuTtsPromptError.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/neutts/NeuTtsSynthesizer.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
namespace cm = platform::coreml;
using Error = NeuTtsSynthesisError;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class NeuTtsSynthesizerTest : public ::testing::Test {
protected:
    NeuTtsModels load(const std::string& variant) {
        neuttstest::install(variant, root());
        return NeuTtsModels::load(root());
    }
    fs::path root() const { return fs::path(dir.path()) / "Models"; }

    // The prompt length the stand-in sees for a text spoken by emily, neutral.
    static std::int64_t promptLength(const NeuTtsModels& models, const std::string& text) {
        const NeuTtsPrompt::SpeakerReference emily{{1, 2, 3}, "Hello there."};
        return static_cast<std::int64_t>(NeuTtsPrompt::buildIds(*models.tokenizer, text, emily, "neutral").size());
    }
    // Each code becomes `hop` samples of its value / 1024.
    static std::vector<float> rendered(std::int64_t firstCode, std::int64_t count) {
        std::vector<float> out;
        for (std::int64_t c = firstCode; c < firstCode + count; ++c)
            for (int i = 0; i < neuttstest::hop; ++i) out.push_back(static_cast<float>(c % 1000) / 1024.0f);
        return out;
    }
    static Error synthesisError(const NeuTtsSynthesizer& s, const std::string& text = "hi") {
        try {
            s.synthesize(text, "emily", "neutral", 1.0f, 1, 1);
        } catch (const Error& e) {
            return e;
        }
        ADD_FAILURE() << "no synthesis error";
        return Error::noSpeechGenerated();
    }

    tavro::testsupport::TempDir dir;
};

TEST_F(NeuTtsSynthesizerTest, SpeaksConsecutiveCodesUntilTheEndToken) {
    const NeuTtsModels models = load("standard");
    const std::int64_t n = promptLength(models, "hi");
    // The stand-in offers its end token from cache position 100, and the first 50 draws may not be it.
    const std::int64_t codes = std::max<std::int64_t>(NeuTtsConstants::minNewTokens, 101 - n);
    const auto result = NeuTtsSynthesizer(models).synthesize("hi", "emily", "neutral", 1.0f, 1, 42);
    EXPECT_EQ(result.codeCount, codes);
    EXPECT_EQ(result.droppedCodeCount, 0);
    EXPECT_EQ(result.sampledTokenCount, codes + 1);  // the end token counts, but gives no code
    EXPECT_EQ(result.samples, rendered(n, codes));  // only a state seeded layer by layer gives these
    EXPECT_EQ(models.prefill->predictionCount(), 1u);
    EXPECT_EQ(models.decode->predictionCount(), static_cast<std::uint64_t>(codes));
    EXPECT_EQ(models.codec->predictionCount(), 1u);
    EXPECT_GE(result.prefillSeconds, 0);
    EXPECT_GE(result.decodeSeconds, 0);
    EXPECT_GE(result.codecSeconds, 0);
}

TEST_F(NeuTtsSynthesizerTest, HalfPrecisionCachesAreConvertedNotReinterpreted) {
    const NeuTtsModels standard = load("standard");
    const auto expected = NeuTtsSynthesizer(standard).synthesize("hi", "emily", "neutral", 1.0f, 1, 3);
    tavro::testsupport::TempDir other;
    neuttstest::install("halfcache", fs::path(other.path()));
    const NeuTtsModels half = NeuTtsModels::load(fs::path(other.path()));
    const auto result = NeuTtsSynthesizer(half).synthesize("hi", "emily", "neutral", 1.0f, 1, 3);
    EXPECT_EQ(result.samples, expected.samples);  // float16 audio and float32 logits read as well
    EXPECT_EQ(result.codeCount, expected.codeCount);
}

TEST_F(NeuTtsSynthesizerTest, EndTokenIsHeldBackForTheFirstFiftyDraws) {
    // The stand-in prefers its end token everywhere.
    const NeuTtsModels models = load("eager");
    const std::int64_t n = promptLength(models, "hi");
    const auto result = NeuTtsSynthesizer(models).synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
    EXPECT_EQ(result.sampledTokenCount, 51);
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(result.samples, rendered(n, 50));
}

TEST_F(NeuTtsSynthesizerTest, FullContextStopsAndSaysWhatTheCodecDropped) {
    const NeuTtsModels models = load("endless");
    const std::int64_t n = promptLength(models, "hi");
    const auto result = NeuTtsSynthesizer(models).synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
    const std::int64_t drawn = 2047 - n;  // positions n ... 2046 are fed
    EXPECT_EQ(result.sampledTokenCount, drawn);
    EXPECT_EQ(models.decode->predictionCount(), static_cast<std::uint64_t>(drawn));
    EXPECT_EQ(result.codeCount, 2000);
    EXPECT_EQ(result.droppedCodeCount, drawn - 2000);
    EXPECT_EQ(result.samples, rendered(n, 2000));
}

TEST_F(NeuTtsSynthesizerTest, SameSeedSameSpeechAnotherSeedOtherDraws) {
    const NeuTtsSynthesizer synthesizer(load("standard"));
    const auto a = synthesizer.synthesize("hello", "paul", "happy", 1.0f, 50, 7);
    const auto b = synthesizer.synthesize("hello", "paul", "happy", 1.0f, 50, 7);
    const auto c = synthesizer.synthesize("hello", "paul", "happy", 1.0f, 50, 8);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_NE(a.samples, c.samples);
}

TEST_F(NeuTtsSynthesizerTest, RefusalsBeforeAnyPrediction) {
    const NeuTtsModels models = load("standard");
    const NeuTtsSynthesizer synthesizer(models);
    try {
        synthesizer.synthesize("hi", "bob", "neutral", 1.0f, 1, 0);
        FAIL();
    } catch (const NeuTtsPromptError& e) {
        EXPECT_EQ(e.errorCase(), NeuTtsPromptError::Case::unknownSpeaker);
    }
    try {
        synthesizer.synthesize(std::string(800, '!'), "emily", "neutral", 1.0f, 1, 0);
        FAIL();
    } catch (const NeuTtsPromptError& e) {
        EXPECT_EQ(e.errorCase(), NeuTtsPromptError::Case::promptTooLong);
    }
    fs::remove(models.repoDir / "samples" / "sophie.json");
    EXPECT_THROW(synthesizer.synthesize("hi", "sophie", "neutral", 1.0f, 1, 0), fs::filesystem_error);
    neuttstest::writeText(models.repoDir / "samples" / "steven.json", R"({"codes": [1]})");
    EXPECT_THROW(synthesizer.synthesize("hi", "steven", "neutral", 1.0f, 1, 0),
                 NeuTtsPrompt::SpeakerReference::DecodingError);
    EXPECT_EQ(models.prefill->predictionCount(), 0u);

    // A tokenizer without the end token.
    auto root = nlohmann::json::parse(neuttstest::readText(models.repoDir / "tokenizer.json"));
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& t : root["added_tokens"])
        if (t["content"] != "<|SPEECH_GENERATION_END|>") kept.push_back(t);
    root["added_tokens"] = kept;
    neuttstest::writeText(models.repoDir / "tokenizer.json", root.dump());
    NeuTtsModels withoutEnd = models;
    withoutEnd.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(models.repoDir / "tokenizer.json");
    try {
        NeuTtsSynthesizer(withoutEnd).synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
        FAIL();
    } catch (const NeuTtsPromptError& e) {
        EXPECT_EQ(e.payload(), "<|SPEECH_GENERATION_END|>");
    }
    EXPECT_EQ(models.prefill->predictionCount(), 0u);

    // Ids the model's 32-bit input cannot take are refused, not wrapped onto other tokens.
    tavro::testsupport::TempDir clean;
    const fs::path tokenizerFile = neuttstest::install("standard", fs::path(clean.path())) / "tokenizer.json";
    const std::string original = neuttstest::readText(tokenizerFile);
    for (const std::int64_t id : {std::int64_t{1} << 33, std::int64_t{-5}}) {
        auto bigId = nlohmann::json::parse(original);
        for (auto& t : bigId["added_tokens"])
            if (t["content"] == "<|TEXT_PROMPT_START|>") t["id"] = id;
        neuttstest::writeText(tokenizerFile, bigId.dump());
        NeuTtsModels wide = models;
        wide.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(tokenizerFile);
        try {
            NeuTtsSynthesizer(wide).synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
            ADD_FAILURE() << "id " << id << " was narrowed";
        } catch (const NeuTtsBpeTokenizer::TokenizerError& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(id)), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(models.prefill->predictionCount(), 0u);
}

TEST_F(NeuTtsSynthesizerTest, OutputFaultsAreReported) {
    struct Case {
        const char* variant;
        const char* payloadStart;
        std::uint64_t decodeRuns;
    };
    for (const Case& c : {Case{"shortcache", "kv_k holds 3456 values, not 28 x 128", 0}}) {
        tavro::testsupport::TempDir scratch;
        neuttstest::install(c.variant, fs::path(scratch.path()));
        const NeuTtsModels models = NeuTtsModels::load(fs::path(scratch.path()));
        const Error e = synthesisError(NeuTtsSynthesizer(models));
        EXPECT_EQ(e.errorCase(), Error::Case::missingOutput) << c.variant;
        EXPECT_EQ(e.payload().rfind(c.payloadStart, 0), 0u) << e.payload();
        EXPECT_EQ(models.decode->predictionCount(), c.decodeRuns) << c.variant;
        EXPECT_EQ(models.codec->predictionCount(), 0u);
    }
    // A decode step whose scores come under another name is refused when the models load.
    tavro::testsupport::TempDir scratch;
    neuttstest::install("nologits", fs::path(scratch.path()));
    try {
        NeuTtsModels::load(fs::path(scratch.path()));
        ADD_FAILURE() << "a decode step without logits loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.errorCase(), Error::Case::missingOutput);
        EXPECT_EQ(e.payload(), "logits");
    }
}

// Every damaged copy of the prefill and decode scores, the prefill's key cache and the codec's
// audio: the engine's own error, or (a valid export) the undamaged speech.
TEST_F(NeuTtsSynthesizerTest, DamagedModelsGiveTheEnginesErrorOrTheRightSpeech) {
    const auto reference = NeuTtsSynthesizer(load("standard")).synthesize("hi", "emily", "neutral", 1.0f, 1, 42).samples;
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_neutts");
    ASSERT_GE(damaged.size(), 39u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        tavro::testsupport::TempDir scratch;
        fs::create_directory_symlink(d.path, fs::path(scratch.path()) / "neutts-2e");
        if (tavro::testsupport::isRenamedOutput(d)) {
            // Refused when the models load, naming the output.
            try {
                NeuTtsModels::load(fs::path(scratch.path()));
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const NeuTtsSynthesisError& e) {
                EXPECT_EQ(e.errorCase(), NeuTtsSynthesisError::Case::missingOutput) << e.what();
                EXPECT_EQ(e.payload(), d.output) << e.what();
            }
            continue;
        }
        const bool typed = d.variant.rfind("typed-", 0) == 0;
        try {
            const NeuTtsModels models = NeuTtsModels::load(fs::path(scratch.path()));
            EXPECT_FALSE(typed) << "a tokenizer id of another type was read";
            const auto samples = NeuTtsSynthesizer(models).synthesize("hi", "emily", "neutral", 1.0f, 1, 42).samples;
            EXPECT_TRUE(tavro::testsupport::damagedJsonFile(d).empty()) << "a JSON file nested too deep or giving a key twice was read";
            ASSERT_EQ(samples.size(), reference.size());
            const float tolerance = d.validExport ? 1e-2f * 1000 : 0.0f;  // codes up to 999 as half floats
            for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], reference[i], tolerance) << i;
        } catch (const NeuTtsSynthesisError& e) {
            EXPECT_FALSE(d.validExport || typed) << e.what();
        } catch (const NeuTtsPrompt::SpeakerReference::DecodingError& e) {
            // A speaker's reference nested too deep or giving a key twice is refused when it is read.
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(d, e.what())) << e.what();
        } catch (const NeuTtsBpeTokenizer::TokenizerError& e) {
            // A tokenizer nested too deep or giving a key twice is refused when the bundle loads.
            if (!tavro::testsupport::damagedJsonFile(d).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(d, e.what())) << e.what();
                continue;
            }
            // A tokenizer id of another type is refused when the bundle loads, naming the file and the entry.
            EXPECT_TRUE(typed) << e.what();
            const std::string field = d.variant.substr(d.variant.find('-', 6) + 1);
            EXPECT_NE(std::string(e.what()).find("tokenizer.json: \"" + field + "\": "), std::string::npos) << e.what();
        }
    }
}

TEST_F(NeuTtsSynthesizerTest, SeedingHonoursElementTypeAndStrides) {
    const NeuTtsModels models = load("standard");
    const std::int64_t layer = 128;  // the stand-in's [1, 4, 8, 4]
    const std::int64_t rows = NeuTtsConstants::layerCount;
    // Padded rows (stride 130) of float32 keys, float16 values.
    std::vector<float> keys(static_cast<std::size_t>(rows * 130), -99.0f);
    for (std::int64_t l = 0; l < rows; ++l)
        for (std::int64_t i = 0; i < layer; ++i) keys[static_cast<std::size_t>(l * 130 + i)] = static_cast<float>(l) + static_cast<float>(i % 4) * 0.25f;
    const auto kvK = std::make_shared<cm::MLMultiArray>(keys.data(), cm::Shape{rows, layer},
                                                        cm::MLMultiArrayDataType::float32, cm::Shape{130, 1});
    auto kvV = cm::MLMultiArray::make({rows, 1, layer}, cm::MLMultiArrayDataType::float16);
    for (std::int64_t i = 0; i < kvV->count(); ++i) kvV->setValue(i, -0.5 * static_cast<double>(i / layer));

    const auto state = models.decode->makeState();
    NeuTtsSynthesizer::seedState(*state, kvK, kvV);
    for (const int l : {0, 13, 27}) {
        state->withMultiArray("kv_k_" + std::to_string(l), [&](cm::MLMultiArray& buffer) {
            EXPECT_EQ(buffer.value(0), l);
            EXPECT_EQ(buffer.value(127), l + 0.75);
            EXPECT_EQ(buffer.value(126), l + 0.5);
        });
        state->withMultiArray("kv_v_" + std::to_string(l), [&](cm::MLMultiArray& buffer) {
            EXPECT_EQ(buffer.value(5), -0.5 * l);
        });
    }
    // A float64 export seeds the same values.
    const auto doubles = cm::MLMultiArray::make({rows, layer}, cm::MLMultiArrayDataType::float64);
    for (std::int64_t i = 0; i < doubles->count(); ++i) doubles->setValue(i, -0.5 * static_cast<double>(i / layer));
    const auto again = models.decode->makeState();
    NeuTtsSynthesizer::seedState(*again, kvK, doubles);
    again->withMultiArray("kv_v_13", [&](cm::MLMultiArray& buffer) { EXPECT_EQ(buffer.value(5), -6.5); });
    // A cache of another size is refused instead of read past its end; integers are refused.
    const auto small = cm::MLMultiArray::make({rows - 1, layer}, cm::MLMultiArrayDataType::float32);
    EXPECT_THROW(NeuTtsSynthesizer::seedState(*state, small, kvV), Error);
    const auto ints = cm::MLMultiArray::make({rows, layer}, cm::MLMultiArrayDataType::int32);
    try {
        NeuTtsSynthesizer::seedState(*state, kvK, ints);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.errorCase(), Error::Case::missingOutput);
        EXPECT_NE(std::string(e.what()).find("output \"kv_v\" has [28, 128] int32, needed a float element type"),
                  std::string::npos) << e.what();
    }
}

TEST(NeuTtsFloatBufferTest, ReadsByTypeAndStrides) {
    std::vector<std::uint16_t> halves = {cm::floatToHalf(1.5f), 0, cm::floatToHalf(-2.0f), 0};
    const auto padded = std::make_shared<cm::MLMultiArray>(halves.data(), cm::Shape{2}, cm::MLMultiArrayDataType::float16,
                                                           cm::Shape{2});
    EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(padded, "codec", "audio"), (std::vector<float>{1.5f, -2.0f}));
    const auto ints = cm::MLMultiArray::make({1, 3}, cm::MLMultiArrayDataType::int32);
    const auto plusInfinity = cm::MLMultiArray::make({1, 3}, cm::MLMultiArrayDataType::float32);
    plusInfinity->setValue(2, kInf);
    const auto wide = cm::MLMultiArray::make({2, 3}, cm::MLMultiArrayDataType::float32);
    struct NeuTtsBufferRefusal {
        cm::MLMultiArrayPtr array;
        const char* message;
    };
    for (const auto& row : {NeuTtsBufferRefusal{ints, "has [1, 3] int32, needed a float element type"},
                            NeuTtsBufferRefusal{plusInfinity, "needed no value of plus infinity"},
                            NeuTtsBufferRefusal{wide, "has [2, 3] float32, needed shape [1, 3]"}}) {
        try {
            NeuTtsSynthesizer::floatBuffer(row.array, "decode", "logits", {1, 3});
            ADD_FAILURE() << row.message;
        } catch (const Error& e) {
            EXPECT_EQ(e.errorCase(), Error::Case::missingOutput);
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
    }
}

TEST(NeuTtsSampleTopKTest, GreedyChoicesAndOneDrawEach) {
    struct Case {
        std::vector<float> logits;
        int k;
        float temperature;
        std::optional<std::int64_t> excluding;
        std::int64_t token;
    };
    const std::vector<Case> cases = {
        {{1, 5, 5, 2}, 1, 1.0f, std::nullopt, 1},   // the first of equal highest
        {{1, 5, 4, 2}, 2, 0.0f, std::nullopt, 1},   // temperature 0 acts as 1e-6
        {{1, 5, 4, 2}, 2, -3.0f, std::nullopt, 1},
        {{9, 1, 3}, 1, 1.0f, 0, 2},                 // the excluded token never enters
        {{kNaN, kNaN, 4}, 3, 1.0f, std::nullopt, 2}, // slots left empty are never returned
        {{kNaN, 4, kNaN}, 50, 1.0f, std::nullopt, 1},
        {{kNaN, kNaN, kNaN, 4}, 2, 1.0f, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed : {0ull, 1ull, 99ull}) {
            SplitMix64 rng(seed), reference(seed);
            reference.next();
            EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(c.logits, c.k, c.temperature, c.excluding, rng), c.token);
            EXPECT_EQ(rng.state, reference.state);
        }
    }
}

TEST(NeuTtsSampleTopKTest, DrawWalksTheSlotsInOrder) {
    // Two equal weights: the draw u picks slot 0 when u - 0.5 <= 0.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SplitMix64 rng(seed), copy(seed);
        const float u = copy.nextUniformFloat();
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{3, 3}, 2, 1.0f, std::nullopt, rng), u <= 0.5f ? 0 : 1);
    }
    // Slots are filled by replacing the smallest: with k = 2, logits 1, 4, 3 end as slots [3, 4].
    int picksOfTwo = 0;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SplitMix64 rng(seed), copy(seed);
        const float u = copy.nextUniformFloat();
        const float w3 = 1.0f / (1.0f + std::exp(1.0f));  // weight of logit 3 beside 4
        const auto token = NeuTtsSynthesizer::sampleTopK(std::vector<float>{1, 4, 3}, 2, 1.0f, std::nullopt, rng);
        EXPECT_EQ(token, u - w3 <= 0 ? 2 : 1);
        picksOfTwo += token == 2;
    }
    EXPECT_GT(picksOfTwo, 0);
}

TEST(NeuTtsSampleTopKTest, OutOfRangeKAndHopelessLogits) {
    const std::vector<float> logits = {0.5f, 2.0f, 1.0f, -1.0f, 0.0f};
    for (std::uint64_t seed = 0; seed < 30; ++seed) {
        // No limit (k of 0 or less) and a k beyond the candidates both take every candidate.
        SplitMix64 all(seed), none(seed), negative(seed), huge(seed);
        const auto expected = NeuTtsSynthesizer::sampleTopK(logits, 5, 0.7f, 3, all);
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 0, 0.7f, 3, none), expected);
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, -4, 0.7f, 3, negative), expected);
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1000, 0.7f, 3, huge), expected);
        ASSERT_TRUE(expected);
        EXPECT_NE(*expected, 3);
        EXPECT_EQ(none.state, all.state);
    }
    // Positive infinity makes the sum NaN: slot 0's token, no draw.
    SplitMix64 rng(5);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{1, kInf, 2}, 3, 1.0f, std::nullopt, rng), 0);
    EXPECT_EQ(rng.state, 5u);
    // Nothing to draw at all.
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{kNaN, -kInf}, 2, 1.0f, std::nullopt, rng), std::nullopt);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{3}, 1, 1.0f, 0, rng), std::nullopt);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{}, 1, 1.0f, std::nullopt, rng), std::nullopt);
}

}  // namespace
