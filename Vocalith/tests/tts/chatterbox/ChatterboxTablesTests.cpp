#include <gtest/gtest.h>

#include "ChatterboxTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxTables.hpp"

namespace vocalith {
namespace {

using namespace cbtest;
namespace fs = std::filesystem;

ChatterboxTables::Table table(std::int64_t rows, std::int64_t cols) {
    return {rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols), 0.0f)};
}

ChatterboxTables fullTables() {
    return {table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
}

ChatterboxTables::Voice voice(int tokens, std::int64_t frames) {
    return {table(34, 1024), std::vector<std::int32_t>(static_cast<std::size_t>(tokens), 1), table(frames, 80),
            std::vector<float>(192, 0.0f)};
}

TEST(ChatterboxTablesTest, LoadsTablesAndVoiceInTheirShapes) {
    tavro::testsupport::TempDir dir;
    const fs::path tables = fs::path(dir.path()) / "tables.safetensors";
    const fs::path v1 = fs::path(dir.path()) / "voice1.safetensors";
    const fs::path v2 = fs::path(dir.path()) / "voice2.safetensors";
    writeTables(tables);
    writeVoice(v1, 250, 500, 34, 0.0f, {1, 192});
    writeVoice(v2, 250, 500, 34, 0.0f, {192});
    const auto t = ChatterboxTables::load(tables);
    EXPECT_EQ(t.textEmb.rows, 2454);
    EXPECT_EQ(t.speechEmb.rows, 8194);
    EXPECT_EQ(t.textPos.rows, 256);  // the leading 1 of [1, 256, 1024] is dropped
    EXPECT_EQ(t.speechPos.cols, 1024);
    EXPECT_NEAR(t.speechEmb.row(3)[2], 0.005f, 1e-5);  // half precision keeps the ramp
    for (const auto& path : {v1, v2}) {
        const auto v = ChatterboxTables::loadVoice(path);
        EXPECT_EQ(v.condEmb.rows, 34);
        EXPECT_EQ(v.promptTokens.size(), 250u);
        EXPECT_EQ(v.promptFeat.rows, 500);
        EXPECT_EQ(v.embedding.size(), 192u);
        EXPECT_NO_THROW(ChatterboxTables::validate(t, v));
    }
}

TEST(ChatterboxTablesTest, VoiceWithFloatPromptTokensFailsWithTheReaderMessage) {
    tavro::testsupport::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "voice.safetensors";
    writeSafetensors(path, {{"t3_cond_emb", f32({1, 1024}, std::vector<float>(1024))},
                            {"prompt_feat", f32({2, 80}, std::vector<float>(160))},
                            {"prompt_token", f32({1}, {3.0f})},
                            {"embedding", f32({192}, std::vector<float>(192))}});
    expectMalformed([&] { ChatterboxTables::loadVoice(path); }, "tensor 'prompt_token': expected I32, got F32");
    writeSafetensors(path, {{"t3_cond_emb", f32({1, 1024}, std::vector<float>(1024))}});
    expectMalformed([&] { ChatterboxTables::loadVoice(path); }, "missing tensor 'prompt_feat'");
}

TEST(ChatterboxTablesTest, MultilingualDimensionChecks) {
    const auto tablesFail = [](const std::function<void(ChatterboxTables&)>& edit) {
        auto t = fullTables();
        edit(t);
        expectMalformed([&] { ChatterboxTables::validate(t, voice(250, 500)); }, "tables dimensions mismatch");
    };
    tablesFail([](auto& t) { t.speechEmb = table(8193, 1024); });
    tablesFail([](auto& t) { t.textEmb = table(2453, 1024); });
    tablesFail([](auto& t) { t.textPos = table(255, 1024); });
    tablesFail([](auto& t) { t.speechPos = table(1023, 1024); });
    tablesFail([](auto& t) { t.speechPos = table(1024, 1023); });

    const auto t = fullTables();
    EXPECT_NO_THROW(ChatterboxTables::validate(t, voice(250, 500)));
    EXPECT_NO_THROW(ChatterboxTables::validate(t, voice(500, 1000)));
    for (auto [tokens, frames] : {std::pair{250, 499}, {501, 1002}, {0, 2}}) {
        expectMalformed([&, tokens = tokens, frames = frames] { ChatterboxTables::validate(t, voice(tokens, frames)); },
                        "voice dimensions mismatch");
    }
    auto wide = voice(1, 2);
    wide.condEmb = table(34, 768);
    expectMalformed([&] { ChatterboxTables::validate(t, wide); }, "voice dimensions mismatch");
    auto shortEmbedding = voice(1, 2);
    shortEmbedding.embedding.resize(191);
    expectMalformed([&] { ChatterboxTables::validate(t, shortEmbedding); }, "voice dimensions mismatch");
}

TEST(ChatterboxTablesTest, NanoDimensionChecks) {
    ChatterboxTables::Nano nano{table(50276, 768), table(6563, 768)};
    auto v = voice(10, 20);
    v.condEmb = table(20, 768);
    EXPECT_NO_THROW(ChatterboxTables::validate(nano, v));
    nano.speechEmb = table(6562, 768);
    expectMalformed([&] { ChatterboxTables::validate(nano, v); }, "tables dimensions mismatch");
    nano.speechEmb = table(6563, 768);
    v.condEmb = table(20, 1024);
    expectMalformed([&] { ChatterboxTables::validate(nano, v); }, "voice dimensions mismatch");
}

TEST(ChatterboxErrorTest, Descriptions) {
    const auto zh = ChatterboxError::unsupportedLanguage("zh");
    EXPECT_EQ(std::string(zh.what()),
              "Chatterbox language 'zh' is not supported by the Vocalith frontend yet (needs language-specific "
              "text preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr");
    const auto gen = ChatterboxError::generationTooLong(600, 466);
    EXPECT_EQ(std::string(gen.what()),
              "Generated 600 speech tokens but the usable budget is 466 \xE2\x89\x88 18.6 s of audio (the flow "
              "bucket minus the voice's prompt tokens); split the text or load "
              "ChatterboxNanoOutputCapacity.extended (Nano only)");
    EXPECT_EQ(std::string(ChatterboxError::textTooLong(221, 220).what()),
              "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the "
              "voice's conditioning); split the text");
    EXPECT_EQ(ChatterboxError::downloadFailed("x").errorCase(), ChatterboxError::Case::downloadFailed);
    EXPECT_EQ(std::string(ChatterboxError::modelNotFound("y").what()), "Chatterbox model not found: y");
    EXPECT_FALSE(ChatterboxConstants::isSupportedLanguage("zh"));
    EXPECT_FALSE(ChatterboxConstants::isSupportedLanguage("EN"));
    EXPECT_TRUE(ChatterboxConstants::isSupportedLanguage("en"));
}

}  // namespace
}  // namespace vocalith
