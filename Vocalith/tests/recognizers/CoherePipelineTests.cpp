// Cohere pipeline: loading, decoding the scripted stand-in decoders (both variants) in short and
// long audio, argument checks, and the pure decoding and detokenization steps.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include "../LogCapture.hpp"
#include "RecognizerTestSupport.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/CohereAsrError.hpp"
#include "recognizers/CoherePipeline.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using Variant = CoherePipeline::DecoderVariant;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArrayDataType;
using Language = CohereAsrConfig::Language;

namespace {
constexpr std::size_t rowSamples = 6400;  // one encoder row of the stand-in: 40 mel frames
constexpr std::size_t bitSamples = 1280;  // five bits a row, most significant first
constexpr int eos = 3;

// Rows of 5-bit values the stand-in encoder reads: a bit is a burst of noise, silence otherwise.
std::vector<float> cohereScript(std::size_t samples, const std::vector<int>& rows, std::size_t firstRow = 0) {
    std::vector<float> audio(samples, 0.0f);
    unsigned seed = 11;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int b = 0; b < 5; ++b) {
            if (((rows[r] >> (4 - b)) & 1) == 0) continue;
            const std::size_t start = (firstRow + r) * rowSamples + static_cast<std::size_t>(b) * bitSamples;
            for (std::size_t i = start; i < start + bitSamples && i < samples; ++i) {
                seed = seed * 1664525u + 1013904223u;
                audio[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            }
        }
    }
    return audio;
}

std::shared_ptr<const CohereMelSpectrogram> extractor() {
    return std::make_shared<const CohereMelSpectrogram>(
        CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f});
}

fs::path folder(const char* variant) { return recogtest::models("cohere", variant); }

CoherePipeline::LoadedModels load(Variant variant = Variant::v2, const char* decoderFolder = "good",
                                  const char* encoderFolder = "good") {
    return CoherePipeline::loadModels(folder(encoderFolder), folder(decoderFolder), folder("good"), variant,
                                      MLComputeUnits::cpuOnly);
}

template <class Run>
void expectCohereError(Run run, CohereAsrError::Case expectedCase, const std::string& description) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << description;
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(e.errorCase(), expectedCase) << e.what();
        EXPECT_EQ(std::string(e.what()), description);
    }
}

std::uint64_t decoderRuns(const CoherePipeline::LoadedModels& m) { return m.decoder->predictionCount(); }
}  // namespace

TEST(CoherePipelineModel, DecodesScriptedTokensWithBothDecoderVariants) {
    const CoherePipeline pipeline(extractor());
    struct Case {
        const char* name;
        std::vector<int> rows;
        std::vector<int> tokens;
        std::string text;
    };
    const std::vector<Case> cases{
        {"words", {10, 12, eos}, {10, 12}, "hello world"},
        {"byte pieces", {6, 7, 8, 15, eos}, {6, 7, 8, 15}, "café cat"},
        {"end right after the prompt", {eos}, {}, ""},
        {"special and empty pieces are skipped", {1, 10, 5, 18, 16, 12, eos}, {1, 10, 5, 18, 16, 12}, "hello world"},
    };
    for (Variant variant : {Variant::v2, Variant::v1}) {
        const auto models = load(variant);
        for (const auto& c : cases) {
            const auto result = pipeline.transcribe(cohereScript(48000, c.rows), models, Language::english, 50, 1.0f, 0);
            EXPECT_EQ(result.tokenIds, c.tokens) << c.name;
            EXPECT_EQ(result.text, c.text) << c.name;
            EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
        }
    }
}

TEST(CoherePipelineModel, TokenBudgetBoundsTheDecoderRuns) {
    const CoherePipeline pipeline(extractor());
    const auto models = load();
    struct Case {
        int budget;
        std::uint64_t runs;
        std::size_t tokens;
    };
    const auto full = cohereScript(560000, std::vector<int>(87, 15));
    for (const auto& c : std::vector<Case>{{0, 10, 1}, {2, 12, 3}, {200, 108, 99},
                                           {std::numeric_limits<int>::max(), 108, 99}, {-1, 9, 0}, {-10, 0, 0}}) {
        const auto before = decoderRuns(models);
        const auto result = pipeline.transcribe(full, models, Language::french, c.budget, 1.0f, 0);
        EXPECT_EQ(decoderRuns(models) - before, c.runs) << c.budget;
        EXPECT_EQ(result.tokenIds.size(), c.tokens) << c.budget;
    }
    // Rows past the valid encoder frames are blocked: 1 s of audio reaches 13 of them.
    const auto result = pipeline.transcribe(cohereScript(16000, {10}), models, Language::english, 200, 1.0f, 0);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(result.text, "hello");
}

TEST(CoherePipelineModel, BadArgumentsAreRefusedBeforeAnyModelRuns) {
    const CoherePipeline pipeline(extractor());
    const auto models = load();
    const auto audio = cohereScript(32000, {10, eos});
    const auto before = models.encoder->predictionCount();
    using C = CohereAsrError::Case;
    for (int budget : {-11, std::numeric_limits<int>::min()}) {
        expectCohereError([&] { pipeline.transcribe(audio, models, Language::english, budget, 1.0f, 0); },
                          C::invalidInput, "Invalid input: maxNewTokens must be -10 or more, got " + std::to_string(budget));
        expectCohereError([&] { pipeline.transcribeLong(audio, models, Language::english, budget, 1.0f, 0); },
                          C::invalidInput, "Invalid input: maxNewTokens must be -10 or more, got " + std::to_string(budget));
    }
    for (float penalty : {0.0f, -1.5f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        expectCohereError([&] { pipeline.transcribe(audio, models, Language::english, 5, penalty, 0); },
                          C::invalidInput, "Invalid input: repetitionPenalty must be a positive finite number");
        expectCohereError([&] { pipeline.transcribeLong(audio, models, Language::english, 5, penalty, 0); },
                          C::invalidInput, "Invalid input: repetitionPenalty must be a positive finite number");
    }
    // The language picks a row of the prompt table; one past it is refused, not read.
    const auto unknown = static_cast<Language>(CohereAsrConfig::languageTable.size());
    expectCohereError([&] { pipeline.transcribe(audio, models, unknown, 5, 1.0f, 0); }, C::invalidInput,
                      "Invalid input: Unknown language 14");
    expectCohereError([&] { pipeline.transcribeLong(audio, models, unknown, 5, 1.0f, 0); }, C::invalidInput,
                      "Invalid input: Unknown language 14");
    EXPECT_EQ(models.encoder->predictionCount(), before);
    expectCohereError([&] { pipeline.transcribe(std::vector<float>(159, 0.1f), models, Language::english, 5, 1.0f, 0); },
                      C::invalidInput, "Invalid input: Audio too short to extract mel features");
    EXPECT_NO_THROW(pipeline.transcribe(std::vector<float>(160, 0.1f), models, Language::english, 5, 1.0f, 0));
}

TEST(CoherePipelineModel, PenaltyAndNgramBanSeeTheTokensFedBefore) {
    const CoherePipeline pipeline(extractor());
    const auto models = load();
    const auto audio = cohereScript(32000, {20, 20, 20, eos});
    const auto run = [&](float penalty, int ngram) {
        return pipeline.transcribe(audio, models, Language::english, 50, penalty, ngram).tokenIds;
    };
    EXPECT_EQ(run(1.0f, 0), (std::vector<int>{20, 20, 20}));
    // The third step sees the first 20 in its history: 10 / 2 loses to the neighbours' 9, the lower wins.
    EXPECT_EQ(run(2.0f, 0), (std::vector<int>{20, 20, 19}));
    EXPECT_EQ(run(1.0f, 1), (std::vector<int>{20, 20, 19}));
    EXPECT_EQ(run(1.0f, -3), (std::vector<int>{20, 20, 20}));
}

TEST(CoherePipelineModel, LongAudioWindowsMergeOnTheTokenLevel) {
    const CoherePipeline pipeline(extractor());
    const auto models = load();
    // Window 0 reads rows 0..78 within its budget; window 1 starts 30 s in, at row 75.
    std::vector<int> rows(75, 15);
    for (int v : {10, 12, 14, 10, 6, 7, 8, eos}) rows.push_back(v);
    auto result = pipeline.transcribeLong(cohereScript(600000, rows), models, Language::english, 78, 1.0f, 0);
    std::vector<int> expected(75, 15);
    for (int v : {10, 12, 14, 10, 6, 7, 8}) expected.push_back(v);
    EXPECT_EQ(result.tokenIds, expected);
    EXPECT_TRUE(result.text.ends_with("cat cat hello world the hello café")) << result.text;
    EXPECT_GE(result.totalSeconds, result.encoderSeconds);

    // Three shared ids are too few: the window's tokens are appended whole.
    rows.assign(75, 15);
    for (int v : {10, 12, 14, 6, 7, 8, eos}) rows.push_back(v);
    result = pipeline.transcribeLong(cohereScript(600000, rows), models, Language::english, 77, 1.0f, 0);
    expected.assign(75, 15);
    for (int v : {10, 12, 14, 10, 12, 14, 6, 7, 8}) expected.push_back(v);
    EXPECT_EQ(result.tokenIds, expected);

    struct Case {
        std::size_t samples;
        std::uint64_t windows;
    };
    for (const auto& c : std::vector<Case>{{560000, 1}, {560001, 2}, {1040000, 2}, {1040001, 3}}) {
        const auto before = models.encoder->predictionCount();
        pipeline.transcribeLong(std::vector<float>(c.samples, 0.0f), models, Language::english, -10, 1.0f, 0);
        EXPECT_EQ(models.encoder->predictionCount() - before, c.windows) << c.samples;
    }
}

TEST(CoherePipelineLoading, FilesVariantsAndVocabulary) {
    test::LogCapture log;
    using C = CohereAsrError::Case;
    const auto models = load(Variant::v1);
    EXPECT_EQ(models.decoder->bundlePath().filename(), "cohere_decoder_cache_external.mlmodelc");
    EXPECT_EQ(models.decoderVariant, Variant::v1);
    EXPECT_EQ(models.vocabulary.size(), 32u);
    EXPECT_TRUE(log.contains("[CoherePipeline] Loaded vocabulary with 32 tokens")) << log.all();
    EXPECT_TRUE(log.contains("[CoherePipeline] Loading decoder from " +
                             (folder("good") / "cohere_decoder_cache_external.mlmodelc").string()));
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v2), "cohere_decoder_cache_external_v2.mlmodelc");
    EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v2));
    EXPECT_FALSE(CoherePipeline::usesStaticSelfMask(Variant::v1));

    // The decoder is looked for before anything loads: the encoder folder here does not exist.
    const auto v2Path = folder("v1only") / "cohere_decoder_cache_external_v2.mlmodelc";
    expectCohereError([&] { CoherePipeline::loadModels("/nonexistent", folder("v1only"), folder("good"), Variant::v2,
                                                       MLComputeUnits::cpuOnly); },
                      C::modelNotFound, "Model not found: Decoder not found at " + v2Path.string() + " (variant: v2).");
    const auto plain = folder("nocache") / "cohere_decoder_cache_external_v2.mlmodelc";
    expectCohereError([&] { load(Variant::v2, "nocache"); }, C::decodingFailed,
                      "Decoding failed: Decoder at " + plain.string() + " is not cache-external (missing k_cache_0).");

    tavro::testsupport::TempDir dir;
    const auto vocabIn = [&](const std::string& json) {
        std::ofstream(fs::path(dir.path()) / "vocab.json") << json;
        return CoherePipeline::loadModels(folder("good"), folder("good"), dir.path(), Variant::v2, MLComputeUnits::cpuOnly)
            .vocabulary;
    };
    // Keys that are no ids are notes of the file; the pieces must reach the decoder's 32 scores exactly.
    std::string full = R"({"x9": "skipped", "": "skipped", "+31": "last")";
    for (int id = 0; id < 31; ++id) full += ", \"" + std::to_string(id) + "\": \"p\"";
    const auto vocabulary = vocabIn(full + "}");
    EXPECT_EQ(vocabulary.size(), 32u);
    EXPECT_EQ(vocabulary.at(31), "last");
    expectCohereError([&] { vocabIn(R"({"7": "a", "-2": "c"})"); }, C::decodingFailed,
                      "Decoding failed: Decoder output 'logits' has shape [1, 1, 32], but vocab.json has ids up to 7");
    // A vocabulary with ids past the decoder's 32 scores belongs to another model.
    std::string wide = "{";
    for (int id = 0; id < 33; ++id) wide += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"p\"";
    expectCohereError([&] { vocabIn(wide + "}"); }, C::decodingFailed,
                      "Decoding failed: Decoder output 'logits' has shape [1, 1, 32], but vocab.json has ids up to 32");
    const auto refusedNaming = [&](const std::string& text, const std::string& start) {
        try {
            if (text == "<missing>")
                fs::remove(fs::path(dir.path()) / "vocab.json");
            else
                std::ofstream(fs::path(dir.path()) / "vocab.json") << text;
            (void)CoherePipeline::loadModels(folder("good"), folder("good"), dir.path(), Variant::v2,
                                             MLComputeUnits::cpuOnly);
            ADD_FAILURE() << "no error; expected " << start;
        } catch (const CohereAsrError& e) {
            EXPECT_EQ(e.errorCase(), C::modelNotFound) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Model not found: " + start, 0), 0u) << e.what();
        }
    };
    refusedNaming(R"(["a", "b"])", "vocab.json: expected an object of pieces");
    refusedNaming(R"({"1": 2})", "vocab.json: \"1\": expected a string, got 2");
    refusedNaming("", "vocab.json: the file is empty");
    refusedNaming("{not json", "vocab.json: not valid JSON");
    refusedNaming("<missing>", "");
}

TEST(CoherePipelineLoading, MissingOutputsAndWrongShapesAreReported) {
    const CoherePipeline pipeline(extractor());
    const auto audio = cohereScript(32000, {10, eos});
    using C = CohereAsrError::Case;
    const auto transcribeWith = [&](CoherePipeline::LoadedModels models) {
        return [&pipeline, &audio, models] { pipeline.transcribe(audio, models, Language::english, 5, 1.0f, 0); };
    };
    // An output a transcription reads or feeds back that is missing from the graph is refused
    // when the models load, naming it.
    expectCohereError([] { load(Variant::v2, "nologits"); }, C::decodingFailed,
                      "Decoding failed: Cohere decoder: output \"logits\" is missing");
    expectCohereError([] { load(Variant::v2, "lostcache"); }, C::decodingFailed,
                      "Decoding failed: Cohere decoder: output \"v_cache_3_out\" is missing");
    expectCohereError([] { load(Variant::v2, "good", "nohidden"); }, C::encodingFailed,
                      "Encoding failed: Cohere encoder: output \"hidden_states\" is missing");
    expectCohereError(transcribeWith(load(Variant::v2, "good", "flathidden")), C::encodingFailed,
                      "Encoding failed: Encoder output 'hidden_states' has shape [1, 87], expected [1, S, width]");
}

TEST(CoherePipelineSteps, EncoderFramesAndMasks) {
    using P = CoherePipeline;
    EXPECT_EQ(P::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(P::encoderValidFrames(100, 438, 3500, 438), 13);
    EXPECT_EQ(P::encoderValidFrames(3500, 87, 3500, 438), 87);
    EXPECT_EQ(P::encoderValidFrames(0, 438, 3500, 438), 1);

    auto cross = P::buildCrossAttentionMask(10, 4, MLMultiArrayDataType::float32);
    EXPECT_EQ(cross->shape(), (platform::coreml::Shape{1, 1, 1, 10}));
    EXPECT_EQ(cross->floatValues(), (std::vector<float>{0, 0, 0, 0, -10000, -10000, -10000, -10000, -10000, -10000}));
    EXPECT_EQ(P::buildCrossAttentionMask(3, 5, MLMultiArrayDataType::float64)->floatValues(), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(P::buildCrossAttentionMask(3, 1, MLMultiArrayDataType::int32)->floatValues(),
              (std::vector<float>{0, -10000, -10000}));

    auto self = P::buildSelfAttentionMask(0, true, MLMultiArrayDataType::float16);
    ASSERT_EQ(self->shape(), (platform::coreml::Shape{1, 1, 1, 108}));
    EXPECT_EQ(self->data<std::uint16_t>()[0], 0);
    EXPECT_EQ(platform::coreml::halfToFloat(self->data<std::uint16_t>()[1]), -10000.0f);
    EXPECT_EQ(platform::coreml::halfToFloat(self->data<std::uint16_t>()[107]), -10000.0f);
    const auto last = P::buildSelfAttentionMask(107, true, MLMultiArrayDataType::float32)->floatValues();
    EXPECT_EQ(last, std::vector<float>(108, 0.0f));
    const auto grown = P::buildSelfAttentionMask(4, false, MLMultiArrayDataType::float16);
    EXPECT_EQ(grown->shape(), (platform::coreml::Shape{1, 1, 1, 5}));
    EXPECT_EQ(grown->floatValues(), std::vector<float>(5, 0.0f));
}

TEST(CoherePipelineSteps, RepetitionPenaltyAndNgramBan) {
    using P = CoherePipeline;
    std::vector<float> scores{4, -4, 1, 3};
    P::applyRepetitionPenalty(scores, {0, 1, 0, 9, -1}, 2.0f);
    EXPECT_EQ(scores, (std::vector<float>{2, -8, 1, 3}));  // once per distinct id; ids outside the scores are ignored
    P::applyRepetitionPenalty(scores, {0, 1}, 1.0f);
    P::applyRepetitionPenalty(scores, {}, 3.0f);
    EXPECT_EQ(scores, (std::vector<float>{2, -8, 1, 3}));

    const auto banned = [](std::vector<int> history, int n) {
        std::vector<float> s(10, 1.0f);
        P::applyNoRepeatNgram(s, history, n);
        std::vector<int> ids;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (s[i] == -1e9f) ids.push_back(static_cast<int>(i));
        return ids;
    };
    EXPECT_EQ(banned({5, 6, 7, 5, 6}, 3), (std::vector<int>{7}));
    EXPECT_EQ(banned({5, 6, 5, 8, 5}, 2), (std::vector<int>{6, 8}));
    EXPECT_EQ(banned({4, 2, 4, 12}, 1), (std::vector<int>{2, 4}));
    EXPECT_TRUE(banned({5, 6, 7}, 0).empty());
    EXPECT_TRUE(banned({5}, 3).empty());
    EXPECT_TRUE(banned({5, 6}, 3).empty());  // the tail matches only itself
}

TEST(CoherePipelineSteps, DetokenizationAndMerging) {
    using P = CoherePipeline;
    const std::map<int, std::string> vocab{{0, "<unk>"}, {2, "x"}, {6, "\u2581caf"}, {7, "<0xC3>"}, {8, "<0xA9>"},
                                           {9, "<|tag|>"}, {10, "\u2581hello"}, {11, ""}, {12, "<0xZZ>"}, {13, "\t"}};
    EXPECT_EQ(P::convertTokensToText({}, vocab), "");
    EXPECT_EQ(P::convertTokensToText({6, 7, 8}, vocab), "café");
    EXPECT_EQ(P::convertTokensToText({10, 7}, vocab), "hello\xEF\xBF\xBD");
    EXPECT_EQ(P::convertTokensToText({0, 2, 9, 11, 42, 10, 13}, vocab), "hello");
    EXPECT_EQ(P::convertTokensToText({7, 10, 12}, vocab), "\xEF\xBF\xBD hello<0xZZ>");
    EXPECT_EQ(P::convertTokensToText({7, 9, 8}, vocab), "é");  // skipped pieces do not flush held bytes

    EXPECT_EQ(P::mergeTokenStreams({1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(P::mergeTokenStreams({1, 2, 3, 4, 5, 6}, {4, 5, 6, 9}, 32, 4),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 4, 5, 6, 9}));
    EXPECT_EQ(P::mergeTokenStreams({}, {4}, 32, 4), (std::vector<int>{4}));
    EXPECT_EQ(P::mergeTokenStreams({4}, {}, 32, 4), (std::vector<int>{4}));
}

TEST(CohereDamaged, EveryDamagedModelGivesTheEngineErrorOrTheScriptedText) {
    const auto variants = tavro::testsupport::damagedModels("cohere");
    ASSERT_GE(variants.size(), 25u);
    const CoherePipeline pipeline(extractor());
    const auto audio = cohereScript(48000, {10, 12, eos});
    // The logits are one score per vocabulary entry in any numeric layout, read whole (a second row
    // is scores for no piece); a cache is state handed back unread, whose poison would show in the
    // next logits, which are checked.
    const std::set<std::string> alsoValid{"logits-float64", "logits-extra-dim", "logits-one-less-dim", "cache-nan",
                                          "cache-infinity"};
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        const bool valid = damaged.validExport || alsoValid.count(damaged.name);
        try {
            const auto models = CoherePipeline::loadModels(damaged.path, damaged.path, damaged.path, Variant::v2,
                                                           MLComputeUnits::cpuOnly);
            const auto result = pipeline.transcribe(audio, models, Language::english, 50, 1.0f, 0);
            EXPECT_TRUE(valid) << "a damaged model gave \"" << result.text << "\"";
            EXPECT_EQ(result.text, "hello world");
        } catch (const CohereAsrError& e) {
            EXPECT_FALSE(valid) << e.what();
            EXPECT_NE(e.errorCase(), CohereAsrError::Case::invalidInput) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
            if (damaged.name.find("-vocab-") != std::string::npos) {
                EXPECT_NE(std::string(e.what()).find("vocab.json"), std::string::npos);
            }
        }
    }
}
