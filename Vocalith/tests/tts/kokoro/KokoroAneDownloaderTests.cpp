// Model, voice-pack and front-end asset downloads against the loopback hub: what is present costs
// no request, what is missing is fetched, and each failure ends the way its asset allows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../models/HubTestSupport.hpp"
#include "../JapaneseDictionaryWriter.hpp"
#include "../TtsTestSupport.hpp"
#include "KokoroTestSupport.hpp"
#include "tts/kokoro/KokoroAneResourceDownloader.hpp"

namespace vocalith {
namespace {

using namespace kokorotest;
using D = KokoroAneResourceDownloader;
using V = KokoroAneVariant;

class KokoroDownloadTest : public hubtest::HubTest {
protected:
    std::string resolve(const std::string& path) const { return "/" + hubRepo + "/resolve/main/" + path; }
    std::size_t requestsFor(const std::string& path) const { return server->requestsTo(resolve(path)).size(); }
    void serveBundle(const std::string& folder, const fs::path& source) {
        for (const auto& entry : fs::recursive_directory_iterator(source))
            if (entry.is_regular_file())
                put(hubRepo, "main", folder + "/" + fs::relative(entry.path(), source).string(), readText(entry.path()));
    }
    static std::string voiceBytes(float frames = 2) {
        const auto b = KokoroAneVoicePack(voiceStorage(frames)).binaryData();
        return {b.begin(), b.end()};
    }
    fs::path root() const { return cacheDir(); }
};

TEST_F(KokoroDownloadTest, RepositoryFoldersOfTheVariants) {
    const fs::path d = "/somewhere";
    for (V v : {V::english, V::spanish, V::french})
        EXPECT_EQ(D::repositoryDirectory(v, d), d / "kokoro-82m-coreml/ANE");
    EXPECT_EQ(D::repositoryDirectory(V::mandarin, d), d / "kokoro-82m-coreml/ANE-zh");
    EXPECT_EQ(D::repositoryDirectory(V::japanese, d), d / "kokoro-82m-coreml/ANE-ja");
    ttstest::ScratchHome home;
    EXPECT_EQ(D::repositoryDirectory(V::english, std::nullopt),
              home.root() / ".cache/vocalith/Models/kokoro-82m-coreml/ANE");
    EXPECT_FALSE(fs::exists(home.root() / ".cache/vocalith/Models"));  // nothing below the cache root is made
}

TEST_F(KokoroDownloadTest, CompleteModelsCostNoRequestAndMissingOnesAreDownloaded) {
    const fs::path repo = makeRepository(root(), V::mandarin);
    // The repair runs first: a stale backup beside a current bundle goes.
    fs::copy(repo / "KokoroAlbert.mlmodelc", repo / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration",
             fs::copy_options::recursive);
    EXPECT_EQ(D::ensureModels(V::mandarin, root()), repo);
    EXPECT_FALSE(fs::exists(repo / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration"));
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(log.contains("[KokoroAneResourceDownloader] Zorvex Kokoro models (mandarin) found in cache at " +
                             repo.string()));

    for (auto s : allCases<KokoroAneStage>) serveBundle("ANE-zh/" + std::string(bundleName(s)), stage(s));
    serveBundle("ANE-zh/g2pw/g2pw.mlmodelc", repo / "g2pw" / "g2pw.mlmodelc");
    put(hubRepo, "main", "ANE-zh/vocab.json", "{\"a\": 5}");
    put(hubRepo, "main", "ANE-zh/voices/zf_001.bin", voiceBytes());
    fs::remove(repo / "vocab.json");
    std::vector<double> fractions;
    EXPECT_EQ(D::ensureModels(V::mandarin, root(), [&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); }),
              repo);
    EXPECT_EQ(readText(repo / "vocab.json"), "{\"a\": 5}");
    EXPECT_EQ(requestsFor("ANE-zh/vocab.json"), 1u);
    EXPECT_FALSE(fractions.empty());
    EXPECT_TRUE(log.contains("Downloading Zorvex Kokoro models (mandarin) from HuggingFace..."));
}

TEST(KokoroVoiceNames, SanitizedToLettersNumbersAndUnderscore) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"af heart!", "afheart"}, {"../af_heart", "af_heart"}, {"zf_001", "zf_001"}, {"声音_٣", "声音_٣"},
        {"a-b.c/d", "abcd"},      {"!!!", ""},                 {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(D::sanitizedVoiceName(in), out) << in;
}

TEST_F(KokoroDownloadTest, VoicePacksAreFetchedStoredAndValidated) {
    const fs::path en = root() / "kokoro-82m-coreml/ANE";
    const fs::path zh = root() / "kokoro-82m-coreml/ANE-zh";
    expectError([&] { D::ensureVoicePack("!!!", en, V::english); }, KokoroAneError::downloadFailed("Invalid voice name: !!!"));
    expectError([&] { D::ensureVoicePack("", en, V::english); }, KokoroAneError::downloadFailed("Invalid voice name: "));

    writeText(en / "am_empty.bin", "");
    EXPECT_EQ(D::ensureVoicePack("am_empty", en, V::english), en / "am_empty.bin");
    EXPECT_EQ(server->requestCount(), 0u);

    put(hubRepo, "main", "ANE-zh/voices/zf_002.bin", voiceBytes(3));
    EXPECT_EQ(D::ensureVoicePack("zf_002", zh, V::mandarin), zh / "voices/zf_002.bin");
    EXPECT_EQ(readText(zh / "voices/zf_002.bin"), voiceBytes(3));
    EXPECT_TRUE(log.contains("Downloading voice pack 'zf_002' (mandarin) from HuggingFace..."));
    EXPECT_TRUE(log.contains("Downloaded voice pack 'zf_002' (510 KB)"));

    put(hubRepo, "main", "ANE/../af_heart.bin", "");  // never asked for: the name cannot leave the folder
    put(hubRepo, "main", "ANE/af_heart.bin", voiceBytes(4));
    EXPECT_EQ(D::ensureVoicePack("../af_heart", en, V::english), en / "af_heart.bin");
    EXPECT_EQ(requestsFor("ANE/af_heart.bin"), 1u);

    // A raw pack one byte short: English falls back to the JSON pack at the repository's root.
    put(hubRepo, "main", "ANE/am_json.bin", voiceBytes().substr(1));
    nlohmann::json j;
    for (int i = 1; i <= 510; ++i) j[std::to_string(i)] = std::vector<float>(256, 0.5f);
    put(hubRepo, "main", "voices/am_json.json", j.dump());
    EXPECT_EQ(D::ensureVoicePack("am_json", en, V::english), en / "am_json.bin");
    EXPECT_EQ(KokoroAneVoicePack::load(en / "am_json.bin").storage(), std::vector<float>(130560, 0.5f));
    EXPECT_TRUE(log.contains("Converted voice pack 'am_json' from voices/am_json.json ("));
    EXPECT_TRUE(log.contains(" KB → 510 KB)"));

    // Mandarin has no JSON route; a broken JSON pack is no voice either. The voice is named as given.
    put(hubRepo, "main", "ANE-zh/voices/zf_003.bin", voiceBytes() + "x");
    std::string message;
    EXPECT_EQ(caseOf([&] { D::ensureVoicePack("zf_003", zh, V::mandarin); }, &message),
              KokoroAneError::Case::voiceNotFound);
    EXPECT_FALSE(fs::exists(zh / "voices/zf_003.bin"));
    put(hubRepo, "main", "voices/am_bad.json", "{\"1\": [1]}");
    EXPECT_EQ(caseOf([&] { D::ensureVoicePack("am bad", en, V::english); }, &message),
              KokoroAneError::Case::voiceNotFound);
    EXPECT_EQ(message.rfind("KokoroAne voice 'am bad' is not available for the english variant. Available: af_alloy, ", 0),
              0u)
        << message;
    EXPECT_FALSE(fs::exists(en / "ambad.bin"));
}

TEST_F(KokoroDownloadTest, MandarinAssetsFetchWhatIsMissing) {
    const fs::path repo = root() / "kokoro-82m-coreml/ANE-zh";
    writeText(repo / "g2p" / "pinyin_phrases.bin", "present");
    put(hubRepo, "main", "ANE-zh/assets/pinyin_single.bin", std::string(2048, 's'));
    EXPECT_EQ(D::ensureMandarinG2P(repo), repo / "g2p");
    EXPECT_EQ(readText(repo / "g2p" / "pinyin_single.bin"), std::string(2048, 's'));
    EXPECT_EQ(log.count("Downloading Mandarin G2P asset '"), 1);
    EXPECT_EQ(log.count("[KokoroAneResourceDownloader] Cached pinyin_single.bin (2 KB)"), 1);
    EXPECT_EQ(server->requestCount(), 1u);
    fs::remove(repo / "g2p" / "pinyin_phrases.bin");
    EXPECT_ANY_THROW(D::ensureMandarinG2P(repo));  // required: the hub lacks it

    // Segmentation tables: the second fails, the first stays, and the next call asks for the second only.
    put(hubRepo, "main", "ANE-zh/assets/jieba_hmm_start.bin", "start");
    EXPECT_FALSE(D::ensureMandarinJiebaHmm(repo));
    EXPECT_TRUE(log.contains("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable ("));
    EXPECT_EQ(readText(repo / "g2p" / "jieba_hmm_start.bin"), "start");
    put(hubRepo, "main", "ANE-zh/assets/jieba_hmm_trans.bin", "trans");
    put(hubRepo, "main", "ANE-zh/assets/jieba_hmm_emit.bin", "emit");
    EXPECT_EQ(D::ensureMandarinJiebaHmm(repo), repo / "g2p");
    EXPECT_EQ(requestsFor("ANE-zh/assets/jieba_hmm_start.bin"), 1u);
    EXPECT_EQ(requestsFor("ANE-zh/assets/jieba_hmm_trans.bin"), 2u);

    // Polyphone tables present, bundle missing: nothing fetched, absent.
    writeText(repo / "g2pw" / "vocab.txt", "v");
    writeText(repo / "g2pw" / "POLYPHONIC_CHARS.txt", "p");
    const auto before = server->requestCount();
    EXPECT_FALSE(D::ensureMandarinG2pw(repo));
    EXPECT_EQ(server->requestCount(), before);
    EXPECT_TRUE(log.contains("g2pW CoreML bundle missing at " + (repo / "g2pw" / "g2pw.mlmodelc").string() +
                             " \u2014 Mandarin G2P will run dict-only"));
    fs::remove(repo / "g2pw" / "vocab.txt");
    EXPECT_FALSE(D::ensureMandarinG2pw(repo));
    EXPECT_TRUE(log.contains("g2pW asset 'vocab.txt' unavailable ("));
}

TEST_F(KokoroDownloadTest, JapaneseFilesAreCheckedAndARejectedOneIsReplaced) {
    const fs::path remote = fs::path(fixtures.path()) / hubRepo / "main" / "ANE-ja" / "assets";
    auto dictionary = test::FixtureDictionary::everyday();
    dictionary.words = {"東京タワー"};
    dictionary.write(remote);
    const fs::path repo = root() / "kokoro-82m-coreml/ANE-ja";
    dictionary.write(repo / "g2p");
    writeText(repo / "g2p" / "ja_words.txt", "");  // empty: rejected
    EXPECT_EQ(D::ensureJapaneseG2P(repo), repo / "g2p");
    EXPECT_TRUE(log.contains("Cached Japanese G2P asset 'ja_words.txt' rejected ("));
    EXPECT_EQ(readText(repo / "g2p" / "ja_words.txt"), readText(remote / "ja_words.txt"));
    EXPECT_EQ(requestsFor("ANE-ja/assets/ja_words.txt"), 1u);
    EXPECT_EQ(requestsFor("ANE-ja/assets/sys.dic"), 0u);

    // A fetched copy that fails its check is not kept either.
    writeText(remote / "ja_words.txt", "");
    fs::remove(repo / "g2p" / "ja_words.txt");
    EXPECT_ANY_THROW(D::ensureJapaneseG2P(repo));
    EXPECT_FALSE(fs::exists(repo / "g2p" / "ja_words.txt"));
}

// A lexicon name that would leave the Kokoro folder is refused before any path or address is
// made from it: no request, nothing written.
TEST_F(KokoroDownloadTest, LexiconNamesThatLeaveTheirFolderAreRefused) {
    put(hubRepo, "main", "x.json", "{\"lower\": {}}");
    const auto listing = [&] {
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(cache.path())) paths.push_back(e.path().string());
        return paths;
    };
    fs::create_directories(root());
    const auto before = listing();
    for (const std::string& name : std::vector<std::string>{"../x.json", "../../x.json", "kokoro/../../x.json", "/tmp/x.json", "",
                                   ".", "..", "sub/x.json", "..\\x.json", std::string("x.json\0", 7)}) {
        expectError([&] { D::ensureLexiconCache(name, root()); },
                    KokoroAneError::downloadFailed("Invalid lexicon name: " + name));
    }
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(D::ensureLexiconCache("x.json", root()), root() / "kokoro" / "x.json");  // a plain name is fetched
}

TEST_F(KokoroDownloadTest, LexiconFilesAndG2PModels) {
    ttstest::ScratchHome home;
    put(hubRepo, "main", "fr_lexicon_cache.json", "{\"lower\": {}}");
    const fs::path fr = D::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt);
    EXPECT_EQ(fr, home.root() / ".cache/vocalith/Models/kokoro/fr_lexicon_cache.json");
    EXPECT_EQ(readText(fr), "{\"lower\": {}}");
    EXPECT_EQ(requestsFor("fr_lexicon_cache.json"), 1u);
    D::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt);
    EXPECT_EQ(requestsFor("fr_lexicon_cache.json"), 1u);
    EXPECT_ANY_THROW(D::ensureLexiconCache("es_lexicon_cache.json", root()));

    EXPECT_FALSE(D::ensureEnglishLexicon(root()));
    EXPECT_TRUE(log.contains("English lexicon cache unavailable (Unexpected response (status 404) while downloading "
                             "us_lexicon_cache.json) \u2014 falling back to BART G2P only"))
        << log.all();

    // English word model: all present costs nothing; a missing vocabulary brings the g2p-only set.
    const fs::path kokoro = root() / "kokoro";
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
        fs::copy(ttstest::g2pModels() / "english" / name, kokoro / name, fs::copy_options::recursive);
    auto before = server->requestCount();
    D::ensureG2PAssets(root());
    EXPECT_EQ(server->requestCount(), before);
    fs::remove(kokoro / "g2p_vocab.json");
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) serveBundle(name, kokoro / name);
    put(hubRepo, "main", "g2p_vocab.json", readText(ttstest::g2pModels() / "english" / "g2p_vocab.json"));
    D::ensureG2PAssets(root());
    EXPECT_TRUE(fs::exists(kokoro / "g2p_vocab.json"));
    EXPECT_TRUE(log.contains("Downloading shared kokoro G2P assets from HuggingFace..."));

    // Multilingual bundles, decoder first; one that lacks its graph is fetched again.
    for (const char* name : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        fs::copy(ttstest::g2pModels() / "multilingual" / name, kokoro / name, fs::copy_options::recursive);
        serveBundle(name, kokoro / name);
    }
    before = server->requestCount();
    D::ensureMultilingualG2PAssets(root());
    EXPECT_EQ(server->requestCount(), before);
    fs::remove(kokoro / "MultilingualG2PEncoder.mlmodelc" / "model.onnx");
    fs::remove(kokoro / "MultilingualG2PDecoder.mlmodelc" / "model.onnx");
    log.clear();
    D::ensureMultilingualG2PAssets(root());
    EXPECT_TRUE(fs::exists(kokoro / "MultilingualG2PEncoder.mlmodelc" / "model.onnx"));
    const auto lines = log.lines();
    std::vector<std::string> order;
    for (const auto& l : lines)
        if (l.find("from HuggingFace...") != std::string::npos) order.push_back(l);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_NE(order[0].find("Downloading MultilingualG2PDecoder.mlmodelc"), std::string::npos);
    EXPECT_NE(order[1].find("Downloading MultilingualG2PEncoder.mlmodelc"), std::string::npos);
}

}  // namespace
}  // namespace vocalith
