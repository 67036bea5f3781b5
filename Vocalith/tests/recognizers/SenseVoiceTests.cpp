// SenseVoice: tag splitting, greedy CTC over the stand-in encoder, query inputs, loading.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "RecognizerTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/SenseVoiceManager.hpp"

using namespace vocalith;
using recogtest::expectProcessingFailed;

namespace {
// One stand-in frame (60 ms) per id; id 0 leaves the frame silent (blank).
std::vector<float> script(const std::vector<int>& ids, int frames = 0) {
    std::vector<float> a(static_cast<std::size_t>(std::max<int>(frames, static_cast<int>(ids.size()))) * 960, 0.0f);
    for (std::size_t f = 0; f < ids.size(); ++f)
        if (ids[f] > 0) a[f * 960 + 1 + static_cast<std::size_t>(ids[f])] = 1.0f;
    return a;
}

SenseVoiceModels models(const char* variant = "good") {
    return SenseVoiceModels::load(recogtest::models("sensevoice", variant));
}

enum Id { zh = 1, en, ja, hello = 8, world, nihao, tagA, tagB, x, y = 15 };
}  // namespace

TEST(SenseVoiceTags, LanguageTagsAndText) {
    using T = SenseVoiceTranscription;
    struct Case {
        std::string raw;
        T expected;
    };
    const std::vector<Case> cases{
        {"<|en|><|tagA|><|tagB|>hello world", T{"hello world", "en", {"en", "tagA", "tagB"}}},
        {"<|tagA|><|ja|>konnichiwa", T{"konnichiwa", "ja", {"tagA", "ja"}}},
        {"<|tagB|>hi", T{"hi", "tagB", {"tagB"}}},
        {" plain text\t", T{"plain text", std::nullopt, {}}},
        {"<|zh|> 你 <|x|> 好 ", T{"你  好", "zh", {"zh", "x"}}},
        {"<|a<|b|>c", T{"<|ac", "b", {"b"}}},
        {"<|open", T{"<|open", std::nullopt, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(SenseVoiceManager::splitTags(c.raw), c.expected) << c.raw;
}

TEST(SenseVoiceModel, DecodesScriptedFramesWithQueryTags) {
    SenseVoiceManager byDefault(models());
    // Default text normalization 15 makes the stand-in emit "<|withitn|>" in its query frames.
    EXPECT_EQ(byDefault.transcribeDetailed(script({hello, world})),
              (SenseVoiceTranscription{"hello world", "withitn", {"withitn"}}));
    SenseVoiceManager english(models(), 2, 14);
    EXPECT_EQ(english.transcribeDetailed(script({hello, 0, world})),
              (SenseVoiceTranscription{"hello world", "en", {"en", "woitn"}}));
    SenseVoiceManager plain(models(), 0, 0);
    EXPECT_EQ(plain.transcribeDetailed(script({tagA, ja, nihao})), (SenseVoiceTranscription{"你好", "ja", {"tagA", "ja"}}));
    // Repeats collapse unless a blank separates them.
    EXPECT_EQ(plain.transcribe(script({x, x, 0, x, y, y})), "xxy");
    EXPECT_EQ(plain.transcribe(std::vector<float>(100, 0.0f)), "");
}

TEST(SenseVoiceModel, LongAudioIsTruncatedTo1800Frames) {
    test::LogCapture log;
    SenseVoiceManager plain(models(), 0, 0);
    std::vector<int> ids(2000, 0);
    ids[1799] = x;
    ids[1850] = y;
    EXPECT_EQ(plain.transcribe(script(ids)), "x");
    EXPECT_TRUE(log.contains("[SenseVoiceManager] Audio exceeds max length; truncating 2000 \u2192 1800 frames"))
        << log.all();
}

TEST(SenseVoiceModel, BadEncoderOutputsAreRefused) {
    // An encoder whose scores come under another name is refused when the models load.
    expectProcessingFailed([] { models("nologits"); },
                           "SenseVoice encoder (SenseVoiceSmall.mlmodelc): output \"ctc_logits\" is missing");
    expectProcessingFailed([] { SenseVoiceManager(models("flatlogits")).transcribe(script({x})); },
                           "SenseVoice encoder produced `ctc_logits` of shape [1, 132]");
}

TEST(SenseVoiceLoading, PrecisionsPickFilesAndComputeUnits) {
    test::LogCapture log;
    const auto folder = recogtest::models("sensevoice", "good");
    const auto fp32 = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(fp32.encoder->bundlePath().filename(), "SenseVoiceSmall_fp32.mlmodelc");
    EXPECT_EQ(fp32.encoder->configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    EXPECT_EQ(fp32.preprocessor->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.contains("[SenseVoiceModels] Loaded SenseVoice (encoder: fp32, vocab: 16)")) << log.all();
    const auto int8 = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8);
    EXPECT_EQ(int8.encoder->bundlePath().filename(), "SenseVoiceSmall_int8.mlmodelc");
    EXPECT_EQ(int8.encoder->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp32));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder.parent_path()));
    expectProcessingFailed([&] { SenseVoiceModels::load(folder.parent_path()); },
                           "SenseVoice model not found: SenseVoicePreprocessor");
    EXPECT_FALSE(fromRawValue<SenseVoiceEncoderPrecision>("int4"));
}
