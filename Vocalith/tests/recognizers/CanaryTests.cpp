// Canary: the stand-in models run to scripted tokens, windows of long audio, merging, loading.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "RecognizerTestSupport.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/CanaryConfig.hpp"
#include "recognizers/CanaryManager.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using recogtest::expectProcessingFailed;
namespace fs = std::filesystem;

namespace {
constexpr std::size_t hop = 192000;  // window starts: 15 s windows, 3 s overlap

// Tokens of each window the stand-ins read: sample 1024 * t + id of window k makes id step t's token.
std::vector<float> canaryScript(std::size_t samples, const std::vector<std::vector<int>>& windows) {
    std::vector<float> audio(samples, 0.0f);
    for (std::size_t k = 0; k < windows.size(); ++k)
        for (std::size_t t = 0; t < windows[k].size(); ++t)
            audio.at(k * hop + 1024 * t + static_cast<std::size_t>(windows[k][t])) = 1.0f;
    return audio;
}

std::vector<std::int32_t> defaultPrompt() {
    return {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()};
}

CanaryManager canaryManager(const char* variant = "good", std::vector<std::int32_t> prompt = defaultPrompt()) {
    return CanaryManager(CanaryModels::load(recogtest::models("canary", variant)), std::move(prompt));
}

std::uint64_t windowsRun(const CanaryManager& m) { return m.models().preprocessor->predictionCount(); }
}  // namespace

TEST(CanaryConstants, PromptAndPrecisions) {
    EXPECT_EQ(CanaryConfig::promptEnTranscribePnc,
              (std::array<std::int32_t, 10>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
    EXPECT_EQ(CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples, 192000);
    EXPECT_EQ(allCases<CanaryPrecision>,
              (std::array<CanaryPrecision, 3>{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}));
    EXPECT_EQ(fromRawValue<CanaryPrecision>("fp16"), CanaryPrecision::fp16);
    for (const char* raw : {"INT4", "fp32", "", "int8 "}) EXPECT_FALSE(fromRawValue<CanaryPrecision>(raw)) << raw;
}

TEST(CanaryModel, TranscribesOneWindowToText) {
    auto asr = canaryManager();
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"words", canaryScript(48000, {{5, 6}}), "hello world"},
        {"punctuation pieces", canaryScript(48000, {{8, 9, 10, 14}}), "the cat sat."},
        {"tags at both ends go with their spaces", canaryScript(48000, {{7, 5, 6, 7}}), "hello world"},
        {"a tag inside keeps its neighbouring spaces", canaryScript(48000, {{5, 17, 6}}), "hello  world"},
        {"silence ends at once", std::vector<float>(48000, 0.0f), ""},
        {"exactly one window", canaryScript(240000, {{8, 9}}), "the cat"},
    };
    for (const auto& c : cases) {
        const auto before = windowsRun(asr);
        EXPECT_EQ(asr.transcribe(c.audio), c.expected) << c.name;
        EXPECT_EQ(windowsRun(asr) - before, 1u) << c.name;
    }
    // A float16 encoder output is widened; the read goes through its strides either way.
    EXPECT_EQ(canaryManager("halfenc").transcribe(cases[0].audio), "hello world");
}

TEST(CanaryModel, EncoderMaskFollowsTheValidFramesWithFrameZeroAlwaysOn) {
    auto asr = canaryManager();
    // The stand-in preprocessor counts whole 1024-sample frames: 1000 samples report none.
    EXPECT_EQ(asr.transcribe(canaryScript(1000, {{5}})), "hello");
    // 2000 samples: one valid frame, so the second token's frame is masked.
    EXPECT_EQ(asr.transcribe(canaryScript(2000, {{5, 6}})), "hello");
    // Without "encoder_length" all 188 frames count.
    EXPECT_EQ(canaryManager("nolength").transcribe(canaryScript(2000, {{5, 6}})), "hello world");
}

TEST(CanaryModel, DecoderLengthBoundsTheTokens) {
    // A 12-position decoder leaves two steps after the ten prompt ids.
    EXPECT_EQ(canaryManager("shortdec").transcribe(canaryScript(48000, {{5, 6, 8, 9}})), "hello world");
    EXPECT_EQ(canaryManager("shortdec", std::vector<std::int32_t>(12, 7)).transcribe(canaryScript(48000, {{5}})), "");
    EXPECT_EQ(canaryManager("good", std::vector<std::int32_t>(128, 7)).transcribe(canaryScript(48000, {{5}})), "");
    // Without an end id a window stops at the decoder's 128 positions: 118 tokens.
    auto asr = canaryManager();
    std::vector<float> audio(240000, 0.0f);
    for (std::size_t t = 0; t < 188; ++t) audio[1024 * t + 15] = 1.0f;
    const std::string text = asr.transcribe(audio);
    std::size_t words = 0;
    for (std::size_t at = text.find('a'); at != std::string::npos; at = text.find('a', at + 1)) ++words;
    EXPECT_EQ(words, 118u);
}

TEST(CanaryModel, LongAudioWindowsMergeOnTheTokenLevel) {
    auto asr = canaryManager();
    struct Case {
        const char* name;
        std::size_t samples;
        std::vector<std::vector<int>> windows;
        std::string expected;
        std::uint64_t windowCount;
    };
    const std::vector<Case> cases{
        {"shared run of four", 240001, {{5, 8, 9, 10, 11}, {8, 9, 10, 11, 12}}, "hello the cat sat on mat", 2},
        {"shared run of three is concatenated", 240001, {{5, 8, 9, 10}, {8, 9, 10, 12}},
         "hello the cat sat the cat sat mat", 2},
        {"a window without tokens keeps the stream", 400000, {{5, 6}, {}}, "hello world", 2},
        {"three windows", 600000, {{5}, {6}, {8}}, "hello world the", 3},
    };
    for (const auto& c : cases) {
        const auto before = windowsRun(asr);
        EXPECT_EQ(asr.transcribe(canaryScript(c.samples, c.windows)), c.expected) << c.name;
        EXPECT_EQ(windowsRun(asr) - before, c.windowCount) << c.name;
    }
}

TEST(CanaryModel, MergeTokenStreams) {
    using M = CanaryManager;
    struct Case {
        std::vector<int> prefix, suffix, expected;
        int window;
    };
    const std::vector<Case> cases{
        {{}, {1, 2}, {1, 2}, 32},
        {{1, 2}, {}, {1, 2}, 32},
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 32},
        {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 9}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 9}, 32},
        // Everything of the suffix before and inside the run is dropped.
        {{1, 2, 3, 4, 5}, {9, 2, 3, 4, 5, 7}, {1, 2, 3, 4, 5, 7}, 32},
        // Of two equally long runs the one the prefix reaches first wins.
        {{1, 2, 3, 4, 0, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 1, 2, 3, 4, 10}, {1, 2, 3, 4, 0, 5, 6, 7, 8, 10}, 32},
        // Only the last `window` ids of the prefix are compared.
        {{1, 2, 3, 4, 9, 9}, {1, 2, 3, 4, 7}, {1, 2, 3, 4, 9, 9, 1, 2, 3, 4, 7}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(M::mergeTokenStreams(c.prefix, c.suffix, c.window, 4), c.expected);
}

TEST(CanaryModel, TagsAreStrippedInOnePassWhateverTheirLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"<|en|><|pnc|>hello <|x|>world", "hello world"},
        {"<||>a", "a"},
        {"<|a<|b|>c", "<|ac"},      // the tag is the one its closing bar belongs to
        {"a <|b|c|> d", "a <|b|c|> d"},  // no tag closes at the first bar
        {"<|open", "<|open"},
        {"x|>y<|", "x|>y<|"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CanaryManager::withoutTags(in), out) << in;
    // An unclosed tag as long as a long window's text, then a real tag.
    const std::string body(200'000, 'a');
    EXPECT_EQ(CanaryManager::withoutTags("<|" + body + "<|nospeech|>!"), "<|" + body + "!");
    std::string many;
    for (int i = 0; i < 50'000; ++i) many += "<|t|>w";
    EXPECT_EQ(CanaryManager::withoutTags(many), std::string(50'000, 'w'));
}

TEST(CanaryModel, MissingOutputsAndShortShapesAreProcessingFailures) {
    const auto audio = canaryScript(48000, {{5}});
    expectProcessingFailed([&] { canaryManager("shortenc").transcribe(audio); },
                           "Canary encoder produced `encoder` of shape [1, 1024, 100]");
    // A decoder whose states come under another name is refused when the models load.
    expectProcessingFailed([&] { CanaryModels::load(recogtest::models("canary", "nodecoder")); },
                           "Canary decoder (DecoderInt4.mlmodelc): output \"decoder\" is missing");
    // The declared decoder length sizes the id and mask buffers: one past any window's need is refused.
    expectProcessingFailed([&] { canaryManager("longdec").transcribe(audio); },
                           "Canary decoder declares `input_ids` of 4097 positions, more than 4096");
    // With no prompt there is no last token whose decoder state the first step would read.
    expectProcessingFailed([&] { canaryManager("good", {}).transcribe(audio); },
                           "Canary prompt is empty: decoding needs at least one token");
    // Prompt ids index the decoder's embedding table of 16384 entries.
    for (const std::int32_t id : {-1, 16384, INT32_MAX})
        expectProcessingFailed([&] { canaryManager("good", {16053, id}).transcribe(audio); },
                               "Canary prompt id " + std::to_string(id) + " is outside [0, 16384)");
}

TEST(CanaryLoading, FilesPerPrecisionAndMissingModels) {
    test::LogCapture log;
    const auto good = recogtest::models("canary", "good");
    for (auto precision : allCases<CanaryPrecision>) EXPECT_TRUE(CanaryModels::modelsExist(good, precision));
    CanaryManager asr(CanaryModels::load(good, CanaryPrecision::int8), defaultPrompt());
    EXPECT_EQ(asr.models().encoder->bundlePath().filename(), "EncoderInt8.mlmodelc");
    EXPECT_EQ(asr.models().decoder->bundlePath().filename(), "DecoderInt8.mlmodelc");
    EXPECT_EQ(asr.models().decoder->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.contains("[CanaryModels] Loaded Canary (encoder/decoder: int8)")) << log.all();
    const auto fp16 = CanaryModels::load(good, CanaryPrecision::fp16);
    EXPECT_EQ(fp16.encoder->bundlePath().filename(), "Encoder.mlmodelc");
    EXPECT_EQ(fp16.encoder->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(fp16.preprocessor->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);

    tavro::testsupport::TempDir dir;
    const fs::path d = dir.path();
    expectProcessingFailed([&] { CanaryModels::load(d); }, "Canary model not found: Preprocessor");
    for (const char* name : {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "Projection.mlmodelc"})
        fs::copy(good / name, d / name, fs::copy_options::recursive);
    EXPECT_FALSE(CanaryModels::modelsExist(d, CanaryPrecision::int4));  // no vocab.json yet
    EXPECT_THROW(CanaryModels::load(d), TokenizerError);
    fs::copy(good / "vocab.json", d / "vocab.json");
    EXPECT_TRUE(CanaryModels::modelsExist(d, CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(d, CanaryPrecision::fp16));
    EXPECT_EQ(CanaryManager(CanaryModels::load(d), defaultPrompt()).transcribe(canaryScript(48000, {{6}})), "world");
    // A source package is compiled when no compiled bundle is there.
    fs::rename(d / "Projection.mlmodelc", d / "Projection.mlpackage");
    EXPECT_EQ(CanaryManager(CanaryModels::load(d), defaultPrompt()).transcribe(canaryScript(48000, {{6}})), "world");
}

TEST(CanaryLoading, AudioFilesAreConvertedFirst) {
    tavro::testsupport::TempDir dir;
    const std::string wav = dir.path() + "/words.wav";
    tavro::testsupport::writeWav(wav, canaryScript(48000, {{8, 9}}), 1, 16000, true);
    EXPECT_EQ(canaryManager().transcribe(fs::path(wav)), "the cat");
    EXPECT_ANY_THROW(canaryManager().transcribe(fs::path(dir.path() + "/missing.wav")));
}
