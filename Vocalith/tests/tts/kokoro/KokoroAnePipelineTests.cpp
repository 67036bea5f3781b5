// The language pipelines of the model store and the manager's front ends of the four other
// languages, on fixture dictionaries, lexicons and the generated G2P stand-ins. Offline: every
// optional asset that is not on disk stays away.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../LogCapture.hpp"
#include "../JapaneseDictionaryWriter.hpp"
#include "../MandarinTestSupport.hpp"
#include "../TtsTestSupport.hpp"
#include "KokoroTestSupport.hpp"
#include "models/HFClient.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "textnorm/GrammarTextNormalizer.hpp"
#include "tts/g2p/JapaneseG2P.hpp"
#include "tts/g2p/MandarinG2P.hpp"
#include "tts/kokoro/KokoroAneManager.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"
#include "tts/textfront/FrenchG2P.hpp"

namespace vocalith {
namespace {

using namespace kokorotest;
using V = KokoroAneVariant;
using Case = KokoroAneError::Case;

class KokoroPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { HFClient::setOfflineMode(true); }
    void TearDown() override { HFClient::setOfflineMode(false); }

    std::shared_ptr<KokoroAneModelStore> store(V variant) {
        return std::make_shared<KokoroAneModelStore>(root, KokoroAneComputeUnits::cpuOnly(), variant);
    }
    // A Mandarin folder with the pinyin tables and the g2pW tables beside the bundle.
    fs::path mandarinRepository(bool withG2pw = true) {
        const fs::path existing = root / "kokoro-82m-coreml/ANE-zh";
        const fs::path repo = fs::exists(existing) ? existing : makeRepository(root, V::mandarin);
        fs::create_directories(repo / "g2p");
        mandarintest::writeBytes(repo / "g2p" / "pinyin_single.bin",
                                 mandarintest::singles({{0x4F60, {"nǐ"}}, {0x6211, {"wǒ"}}, {0x4ED6, {"tā"}}}));
        mandarintest::writeBytes(repo / "g2p" / "pinyin_phrases.bin", mandarintest::phrases({{"你我", {"nǐ", "wǒ"}}}));
        if (withG2pw)
            for (const char* f : {"vocab.txt", "POLYPHONIC_CHARS.txt"})
                fs::copy(fs::path(TAVRO_TEST_MODELS_DIR) / "tts_g2pw" / "good" / f, repo / "g2pw" / f,
                         fs::copy_options::overwrite_existing);
        return repo;
    }
    fs::path japaneseRepository() {
        const fs::path repo = makeRepository(root, V::japanese);
        auto dictionary = test::FixtureDictionary::everyday();
        dictionary.words = {"東京タワー"};
        dictionary.write(repo / "g2p");
        return repo;
    }
    void writeLexicon(const std::string& name, const std::string& json) { writeText(home.kokoroFolder() / name, json); }

    ttstest::ScratchHome home;
    tavro::testsupport::TempDir dir;
    fs::path root = fs::path(dir.path()) / "Models";
    test::LogCapture log;
};

TEST_F(KokoroPipelineTest, PipelinesBelongToTheirVariant) {
    expectError([&] { store(V::english)->frenchG2PPipeline(); },
                KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store"));
    expectError([&] { store(V::french)->mandarinG2PPipeline(); },
                KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store"));
    expectError([&] { store(V::mandarin)->japaneseG2PPipeline(); },
                KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store"));
    expectError([&] { store(V::mandarin)->mandarinG2PPipeline(); },
                KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)"));
    // Japanese finds its folder without loading the models.
    japaneseRepository();
    auto japanese = store(V::japanese);
    const auto pipeline = japanese->japaneseG2PPipeline();
    EXPECT_EQ(pipeline->phonemize("今日は良い天気です。"), "kʲoː βa joi teŋkʲi desɨ.");
    EXPECT_EQ(japanese->japaneseG2PPipeline(), pipeline);
    EXPECT_FALSE(japanese->isLoaded());
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loaded Japanese G2P (MeCab + Cutlet)"));
}

TEST_F(KokoroPipelineTest, MandarinPipelineWithAndWithoutItsOptionalModels) {
    mandarinRepository(false);
    auto plain = store(V::mandarin);
    plain->loadIfNeeded();
    const auto g2p = plain->mandarinG2PPipeline();
    EXPECT_EQ(g2p->phonemize("你我"), "ㄋㄧ2我3");
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loaded Mandarin G2P (phrases=1, singles=3, jieba=false, g2pw=off)"));
    EXPECT_TRUE(log.contains("Jieba HMM asset 'jieba_hmm_start.bin' unavailable ("));
    EXPECT_EQ(log.count("g2pW load failed"), 0);
    EXPECT_EQ(plain->mandarinG2PPipeline(), g2p);

    // The user lexicon reaches the next pipeline request without a rebuild; the pipeline handed
    // out before keeps its lexicon. It stays across cleanup().
    const auto before = g2p->phonemize("他");
    plain->setMandarinCustomLexicon(MandarinCustomLexicon::parse("他 ni3\n"));
    const auto withLexicon = plain->mandarinG2PPipeline();
    EXPECT_NE(withLexicon, g2p);
    EXPECT_EQ(withLexicon->phonemize("他"), g2p->phonemize("你"));
    EXPECT_EQ(g2p->phonemize("他"), before);
    EXPECT_EQ(plain->mandarinG2PPipeline(), withLexicon);
    EXPECT_EQ(log.count("Loaded Mandarin G2P"), 1);
    plain->cleanup();
    plain->loadIfNeeded();
    EXPECT_NE(plain->mandarinG2PPipeline(), withLexicon);
    EXPECT_EQ(plain->mandarinG2PPipeline()->phonemize("他"), g2p->phonemize("你"));

    // With the segmentation tables and the polyphone model on disk both are used.
    mandarinRepository(true);
    const fs::path g2pFolder = root / "kokoro-82m-coreml/ANE-zh/g2p";
    mandarintest::Bytes start, trans, emit;
    for (int i = 0; i < 4; ++i) mandarintest::f32(start, -1.0f);
    for (int i = 0; i < 16; ++i) mandarintest::f32(trans, -1.0f);
    mandarintest::u32(emit, 0x4ED6);
    for (int i = 0; i < 4; ++i) mandarintest::f32(emit, -1.0f);
    mandarintest::writeBytes(g2pFolder / "jieba_hmm_start.bin", start);
    mandarintest::writeBytes(g2pFolder / "jieba_hmm_trans.bin", trans);
    mandarintest::writeBytes(g2pFolder / "jieba_hmm_emit.bin", emit);
    auto full = store(V::mandarin);
    full->loadIfNeeded();
    EXPECT_EQ(full->mandarinG2PPipeline()->phonemize("你我"), "ㄋㄧ2我3");
    EXPECT_TRUE(log.contains("Loaded jieba HMM tables (emit chars=1)"));
    EXPECT_TRUE(log.contains("jieba=true, g2pw=on)"));

    // Broken segmentation tables only switch segmentation off.
    mandarintest::writeBytes(g2pFolder / "jieba_hmm_trans.bin", {1, 2, 3});
    auto degraded = store(V::mandarin);
    degraded->loadIfNeeded();
    EXPECT_NO_THROW(degraded->mandarinG2PPipeline());
    EXPECT_TRUE(log.contains("Jieba HMM tables failed to parse ("));
}

// Two managers on one store: one phonemises Mandarin while the other keeps changing the user
// lexicon. Every reading is one of the two whole answers, never a pipeline changed under it.
TEST_F(KokoroPipelineTest, ALexiconChangeNeverReachesAPipelineInUse) {
    mandarinRepository(false);
    const auto shared = store(V::mandarin);
    KokoroAneManager reader(V::mandarin, std::nullopt, root, KokoroAneComputeUnits::cpuOnly(), shared);
    KokoroAneManager writer(V::mandarin, std::nullopt, root, KokoroAneComputeUnits::cpuOnly(), shared);
    const std::string text = "他你我他你我他你我他";
    const auto plain = reader.phonemes(text);
    writer.setMandarinCustomLexicon(MandarinCustomLexicon::parse("他 ni3\n你我 ta1 ni3\n"));
    const auto overridden = reader.phonemes(text);
    ASSERT_NE(plain, overridden);

    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i)
            writer.setMandarinCustomLexicon(i % 2 ? MandarinCustomLexicon::empty()
                                                  : MandarinCustomLexicon::parse("他 ni3\n你我 ta1 ni3\n"));
    });
    int unexpected = 0;
    for (int i = 0; i < 300; ++i) {
        const auto phonemes = reader.phonemes(text);
        if (phonemes != plain && phonemes != overridden) ++unexpected;
    }
    done = true;
    changer.join();
    EXPECT_EQ(unexpected, 0);
}

TEST_F(KokoroPipelineTest, SpanishLexiconHoldsOffFiveMinutesAfterAFailure) {
    auto spanish = store(V::spanish);
    auto now = std::chrono::steady_clock::now();
    spanish->setClock([&] { return now; });
    EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
    EXPECT_EQ(log.count("Spanish lexicon unavailable ("), 1);
    writeLexicon("es_lexicon_cache.json", R"({"lower": {"méxico": ["m", "ˈe", "x", "i", "k", "o"]}})");
    now += std::chrono::seconds(299);
    EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
    EXPECT_EQ(log.count("Spanish lexicon unavailable ("), 1);
    now += std::chrono::seconds(2);
    EXPECT_EQ(spanish->spanishLexicon()->lower.at("méxico"), "mˈexiko");
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loaded Spanish lexicon (1 exceptions)"));
}

TEST_F(KokoroPipelineTest, FrenchPipelineReadsItsLexicon) {
    writeLexicon("fr_lexicon_cache.json", R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]}})");
    home.install(ttstest::g2pModels() / "multilingual" / "MultilingualG2PEncoder.mlmodelc");
    home.install(ttstest::g2pModels() / "multilingual" / "MultilingualG2PDecoder.mlmodelc");
    auto french = store(V::french);
    const auto g2p = french->frenchG2PPipeline();
    EXPECT_NE(g2p->phonemize("bonjour").find("bɔ̃ʒˈuʁ"), std::string::npos);
    EXPECT_TRUE(log.contains("[KokoroAneModelStore] Loaded French G2P (1 lexicon entries)"));
    EXPECT_FALSE(g2p->phonemize("zzq").empty());
    EXPECT_EQ(french->frenchG2PPipeline(), g2p);
}

TEST(KokoroJapaneseFrontend, PrecomputedPhonemesAreRecognised) {
    for (const char* yes : {"kʲoː βa", "Hello, world!", "«teɾebʲi»", "ʨoʔto…", "a\u0301"})
        EXPECT_TRUE(KokoroAneManager::looksLikePrecomputedJapaneseIPA(yes)) << yes;
    for (const char* no : {"", "kʲoː 3", "今日", "テレビ", "ひ", "a\tb"})
        EXPECT_FALSE(KokoroAneManager::looksLikePrecomputedJapaneseIPA(no)) << no;
}

TEST_F(KokoroPipelineTest, FrontEndsOfTheFourOtherLanguages) {
    mandarinRepository(false);
    KokoroAneManager mandarin(V::mandarin, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    auto r = mandarin.synthesizeDetailed("你我");
    EXPECT_EQ(r.phonemes, "ㄋㄧ2我3");
    ASSERT_TRUE(r.normalizedText);
    EXPECT_EQ(*r.normalizedText, "你我");
    EXPECT_EQ(r.inputIds.size(), 2u);  // no bopomofo in the test vocabulary
    // Without Han characters the normaliser's output is the phoneme string.
    r = mandarin.synthesizeDetailed("abc");
    EXPECT_EQ(r.phonemes, GrammarTextNormalizer::normalize("abc", GrammarTextNormalizer::Language::mandarin));
    EXPECT_FALSE(r.normalizedText);
    EXPECT_EQ(r.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 0}));

    japaneseRepository();
    KokoroAneManager japanese(V::japanese, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    r = japanese.synthesizeDetailed("kʲoː");
    EXPECT_EQ(r.phonemes, "kʲoː");
    EXPECT_FALSE(r.normalizedText);
    r = japanese.synthesizeDetailed("今日は良い天気です。");
    EXPECT_EQ(r.phonemes, "kʲoː βa joi teŋkʲi desɨ.");
    EXPECT_TRUE(r.normalizedText);

    makeRepository(root, V::spanish);
    KokoroAneManager spanish(V::spanish, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    spanish.initialize();
    EXPECT_FALSE(spanish.phonemes("hola").empty());
    EXPECT_GT(spanish.synthesizeDetailed("hola").samples.size(), 0u);
    expectError([&] { spanish.phonemes("¡¿...?!"); },
                KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '¡¿...?!'."));

    writeLexicon("fr_lexicon_cache.json", R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]}})");
    home.install(ttstest::g2pModels() / "multilingual" / "MultilingualG2PEncoder.mlmodelc");
    home.install(ttstest::g2pModels() / "multilingual" / "MultilingualG2PDecoder.mlmodelc");
    writeVoice(root / "kokoro-82m-coreml/ANE/ff_siwis.bin");
    KokoroAneManager french(V::french, std::nullopt, root, KokoroAneComputeUnits::cpuOnly());
    french.initialize(std::set<std::string>{"af_heart"});
    EXPECT_TRUE(french.isAvailable());
    EXPECT_NE(french.phonemes("bonjour").find("bɔ̃ʒˈuʁ"), std::string::npos);
    expectError([&] { french.phonemes("..."); },
                KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '...'."));
    EXPECT_EQ(caseOf([&] { french.initialize(std::set<std::string>{"zz_nobody"}); }), Case::voiceNotFound);
}

}  // namespace
}  // namespace vocalith
