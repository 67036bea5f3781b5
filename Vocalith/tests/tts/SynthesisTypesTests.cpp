// Shared synthesis types and the Kokoro constants, variants, errors and compute units.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/kokoro/KokoroAneComputeUnits.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneVariant.hpp"
#include "tts/textfront/TTSError.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"
#include "tts/textfront/TtsComputeUnitPreset.hpp"
#include "tts/textfront/TtsConstants.hpp"

using namespace vocalith;
using platform::coreml::MLComputeUnits;
namespace fs = std::filesystem;

TEST(TTSError, DescriptionsJoinTheirPayload) {
    EXPECT_STREQ(TTSError::downloadFailed("timeout").what(), "Download failed: timeout");
    EXPECT_STREQ(TTSError::corruptedModel("G2PEncoder.mlmodelc").what(), "Model G2PEncoder.mlmodelc is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("G2PDecoder.mlmodelc").what(), "Model G2PDecoder.mlmodelc not found");
    EXPECT_STREQ(TTSError::processingFailed("x").what(), "Processing failed: x");
    const auto error = TTSError::modelNotFound("a b");
    EXPECT_EQ(error.errorCase(), TTSError::Case::modelNotFound);
    EXPECT_EQ(error.payload(), "a b");
    EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

TEST(TtsComputeUnitPreset, CommandLineSpellings) {
    using P = TtsComputeUnitPreset;
    const std::pair<const char*, std::optional<P>> cases[] = {
        {"default", P::default_},     {"DEFAULT", P::default_},       {"all-ane", P::allAne},
        {"ALL-ANE", P::allAne},       {"ane", P::allAne},             {"Neural-Engine", P::allAne},
        {"cpu-and-gpu", P::cpuAndGpu}, {"CpuAndGpu", P::cpuAndGpu},   {"gpu", P::cpuAndGpu},
        {"cpu-only", P::cpuOnly},     {"cpu", P::cpuOnly},            {"cpuonly", P::cpuOnly},
        {"ane-tail-gpu", P::aneTailGpu}, {"anetailgpu", P::aneTailGpu}, {"M5", P::aneTailGpu},
        {"all_ane", std::nullopt},    {" all-ane", std::nullopt},     {"all-ane ", std::nullopt},
        {"allane", std::nullopt},     {"", std::nullopt},             {"cpu-and-gpu-x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ttsComputeUnitPresetFromCliValue(text), expected) << text;
    for (P preset : allCases<P>) {
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(cliValue(preset)), preset);
        EXPECT_EQ(fromRawValue<P>(rawValue(preset)), preset);
    }
    EXPECT_EQ(rawValue(P::default_), "default");
    // Raw values are the case names, not the command-line spellings.
    EXPECT_EQ(fromRawValue<P>("all-ane"), std::nullopt);
    EXPECT_EQ(fromRawValue<P>("allAne"), P::allAne);
    EXPECT_EQ(uniformUnits(P::allAne), MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(uniformUnits(P::cpuAndGpu), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(uniformUnits(P::cpuOnly), MLComputeUnits::cpuOnly);
    EXPECT_EQ(uniformUnits(P::default_), std::nullopt);
    EXPECT_EQ(uniformUnits(P::aneTailGpu), std::nullopt);
}

TEST(TtsCacheDirectory, CreatesTheFolderOnceUnderHome) {
    tavro::testsupport::TempDir home;
    tavro::testsupport::EnvGuard env;
    env.set("HOME", home.path());
    const fs::path expected = fs::path(home.path()) / ".cache" / "vocalith";
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    fs::create_directories(expected / "Models");  // a second call keeps what is there
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::is_directory(expected / "Models"));

    // A file where a parent should be: the file system's error passes through.
    tavro::testsupport::TempDir blocked;
    std::ofstream(blocked.file(".cache")) << "x";
    env.set("HOME", blocked.path());
    EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
}

TEST(KokoroAneVariant, RawValuesReposAndVoices) {
    using V = KokoroAneVariant;
    ASSERT_EQ(allCases<V>.size(), 5u);
    for (V v : allCases<V>) {
        EXPECT_EQ(fromRawValue<V>(rawValue(v)), v);
        const auto voices = knownVoices(v);
        EXPECT_NE(std::find(voices.begin(), voices.end(), defaultVoice(v)), voices.end()) << rawValue(v);
        EXPECT_EQ(std::set<std::string_view>(voices.begin(), voices.end()).size(), voices.size());
        for (auto name : voices) EXPECT_FALSE(name.empty());
    }
    EXPECT_EQ(fromRawValue<V>("English"), std::nullopt);
    EXPECT_EQ(repo(V::spanish), repo(V::english));
    EXPECT_EQ(repo(V::french), repo(V::english));
    EXPECT_EQ(rawValue(repo(V::mandarin)), "Zorvex/kokoro-82m-coreml/ANE-zh");
    EXPECT_EQ(rawValue(repo(V::japanese)), "Zorvex/kokoro-82m-coreml/ANE-ja");
    EXPECT_TRUE(useVoicesSubdir(V::mandarin));
    EXPECT_TRUE(useVoicesSubdir(V::japanese));
    EXPECT_FALSE(useVoicesSubdir(V::english));
    EXPECT_EQ(knownVoices(V::english).size(), 54u);
    EXPECT_EQ(knownVoices(V::japanese).size(), 5u);
    EXPECT_EQ(knownVoices(V::spanish).size(), 3u);
    EXPECT_EQ(knownVoices(V::french).size(), 1u);

    const auto zh = knownVoices(V::mandarin);
    ASSERT_EQ(zh.size(), 103u);
    EXPECT_EQ(zh[0], "af_maple");
    EXPECT_EQ(zh[2], "bf_vale");
    EXPECT_EQ(std::count_if(zh.begin(), zh.end(), [](auto n) { return n.starts_with("zf_"); }), 55);
    EXPECT_EQ(std::count_if(zh.begin(), zh.end(), [](auto n) { return n.starts_with("zm_"); }), 45);
    EXPECT_EQ(std::count_if(zh.begin(), zh.end(), [](auto n) { return n.ends_with("009"); }), 1);
    EXPECT_NE(std::find(zh.begin(), zh.end(), "zm_009"), zh.end());
}

TEST(KokoroAneVariant, StagesAndConstants) {
    using S = KokoroAneStage;
    ASSERT_EQ(allCases<S>.size(), 7u);
    EXPECT_EQ(rawValue(S::postAlbert), "postAlbert");
    EXPECT_EQ(bundleName(S::noise), "KokoroNoise_v2.mlmodelc");
    EXPECT_EQ(bundleName(S::tail), "KokoroTail_v2.mlmodelc");
    EXPECT_EQ(fromRawValue<S>("Albert"), std::nullopt);
    namespace K = KokoroAneConstants;
    EXPECT_EQ(K::bosTokenId, 0);
    EXPECT_EQ(K::eosTokenId, 0);
    EXPECT_EQ(K::maxInputTokens, K::maxPhonemeLength + 2);
    EXPECT_EQ(K::voicePackRows, K::maxPhonemeLength);
    EXPECT_EQ(K::voicePackRows * K::voicePackCols * 4, 522240);
    EXPECT_EQ(K::japaneseG2PFiles.front(), "sys.dic");
    EXPECT_EQ(K::japaneseG2PFiles.back(), "ja_words.txt");
}

TEST(KokoroAneError, Messages) {
    EXPECT_STREQ(KokoroAneError::phonemeSequenceTooLong(600).what(),
                 "KokoroAne phoneme sequence has 600 characters (max 510).");
    EXPECT_STREQ(KokoroAneError::phonemeSequenceTooLong(7).what(),
                 "KokoroAne phoneme sequence has 7 characters (max 510).");
    EXPECT_STREQ(KokoroAneError::voiceNotFound("x", KokoroAneVariant::french, {"ff_siwis"}).what(),
                 "KokoroAne voice 'x' is not available for the french variant. Available: ff_siwis");
    EXPECT_STREQ(KokoroAneError::voiceNotFound("x", KokoroAneVariant::mandarin, {}).what(),
                 "KokoroAne voice 'x' is not available for the mandarin variant. Available: ");
    EXPECT_STREQ(KokoroAneError::voiceNotFound("v", KokoroAneVariant::english, {"a", "b"}).what(),
                 "KokoroAne voice 'v' is not available for the english variant. Available: a, b");
    EXPECT_STREQ(KokoroAneError::vocabMissing("/m/vocab.json").what(), "KokoroAne vocab.json not found at /m/vocab.json.");
    EXPECT_STREQ(KokoroAneError::voicePackMissing("/m/af.bin").what(), "KokoroAne voice pack not found at /m/af.bin.");
    EXPECT_STREQ(KokoroAneError::vocabParseFailed("/m/vocab.json", "bad").what(),
                 "KokoroAne vocab.json at /m/vocab.json is malformed: bad");
    EXPECT_STREQ(KokoroAneError::modelNotLoaded("albert").what(),
                 "KokoroAne model 'albert' not loaded. Call initialize() first.");
    EXPECT_STREQ(KokoroAneError::acousticFramesExceedCap(2100, 2000).what(),
                 "KokoroAne PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input.");
    EXPECT_STREQ(KokoroAneError::predictionFailed("vocoder", "boom").what(), "KokoroAne stage 'vocoder' failed: boom");
    EXPECT_STREQ(KokoroAneError::unexpectedOutputShape("tail", "[1,1,N]", "[2]").what(),
                 "KokoroAne stage 'tail' returned unexpected shape (expected [1,1,N], got [2]).");
    EXPECT_STREQ(KokoroAneError::nonFiniteModelOutput("noise", "harmonics").what(),
                 "KokoroAne stage 'noise' returned non-finite values in 'harmonics'. The CoreML runtime "
                 "mis-executed the model on this OS (seen on iOS 27 betas).");
    EXPECT_STREQ(KokoroAneError::downloadFailed("d").what(), "KokoroAne download failed: d");
    EXPECT_STREQ(KokoroAneError::invalidVoicePack("d").what(), "KokoroAne voice pack is invalid: d");
    EXPECT_STREQ(KokoroAneError::inputProcessingFailed("d").what(), "KokoroAne input processing failed: d");
    EXPECT_STREQ(KokoroAneError::audioConversionFailed("d").what(), "KokoroAne audio conversion failed: d");
    EXPECT_EQ(KokoroAneError::audioConversionFailed("d").errorCase(), KokoroAneError::Case::audioConversionFailed);
}

// The failure itself, for diagnostics: the case and its payload, texts as quoted literals.
TEST(KokoroAneError, PlainDescriptionsNameTheCaseAndItsPayload) {
    const std::pair<KokoroAneError, const char*> rows[] = {
        {KokoroAneError::modelNotLoaded("MeCab say \"hi\"\\n\n"), R"(modelNotLoaded("MeCab say \"hi\"\\n\n"))"},
        {KokoroAneError::vocabMissing("/m/vocab.json"), "vocabMissing(file:///m/vocab.json)"},
        {KokoroAneError::vocabParseFailed("/m/v.json", "bad"), R"(vocabParseFailed(file:///m/v.json, "bad"))"},
        {KokoroAneError::voiceNotFound("v", KokoroAneVariant::english, {"a", "b"}),
         R"(voiceNotFound(voice: "v", variant: english, available: ["a", "b"]))"},
        {KokoroAneError::phonemeSequenceTooLong(600), "phonemeSequenceTooLong(600)"},
        {KokoroAneError::acousticFramesExceedCap(2100, 2000), "acousticFramesExceedCap(have: 2100, cap: 2000)"},
        {KokoroAneError::predictionFailed("vocoder", "boom"), R"(predictionFailed(stage: "vocoder", underlying: "boom"))"},
        {KokoroAneError::unexpectedOutputShape("tail", "[1]", "[2]"),
         R"(unexpectedOutputShape(stage: "tail", expected: "[1]", got: "[2]"))"},
        {KokoroAneError::nonFiniteModelOutput("noise", "h"), R"(nonFiniteModelOutput(stage: "noise", output: "h"))"},
        {KokoroAneError::downloadFailed("d"), R"(downloadFailed("d"))"},
        {KokoroAneError::inputProcessingFailed("d"), R"(inputProcessingFailed("d"))"},
    };
    for (const auto& [error, plain] : rows) EXPECT_EQ(error.plainDescription(), plain) << error.what();
}

TEST(KokoroAneComputeUnits, Presets) {
    using U = MLComputeUnits;
    using C = KokoroAneComputeUnits;
    const C before27 = C::defaultUnits(26);
    const C from27 = C::defaultUnits(27);
    EXPECT_EQ(before27.noise, U::cpuAndGPU);
    EXPECT_EQ(before27.tail, U::cpuAndGPU);
    EXPECT_EQ(from27.noise, U::cpuOnly);
    EXPECT_EQ(from27.tail, U::cpuOnly);
    for (const C& value : {before27, from27}) {
        for (U stage : {value.albert, value.postAlbert, value.alignment, value.prosody, value.vocoder})
            EXPECT_EQ(stage, U::cpuAndNeuralEngine);
    }
    EXPECT_EQ(C::fromPreset(TtsComputeUnitPreset::aneTailGpu), C::aneTailGpu());
    EXPECT_EQ(C::fromPreset(TtsComputeUnitPreset::default_), C::defaultUnits());
    for (TtsComputeUnitPreset preset : allCases<TtsComputeUnitPreset>) {
        EXPECT_NE(C::fromPreset(preset), C::aneTailCpu());
        if (const auto units = uniformUnits(preset)) {
            const C value = C::fromPreset(preset);
            for (U stage : {value.albert, value.postAlbert, value.alignment, value.prosody, value.noise,
                            value.vocoder, value.tail})
                EXPECT_EQ(stage, *units);
        }
    }
    EXPECT_EQ(C::aneTailCpu().tail, U::cpuOnly);
    EXPECT_EQ(C::aneTailCpu().vocoder, U::cpuAndNeuralEngine);
}
