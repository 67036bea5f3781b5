// Whole sentences through the Japanese G2P over a fixture dictionary, its failures, and the
// asset check that never leaves a rejected dictionary file in place.
#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "JapaneseDictionaryWriter.hpp"
#include "runtime/FileContents.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/g2p/JapaneseDictionaryAssets.hpp"
#include "tts/g2p/JapaneseG2P.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {
namespace {

using test::FixtureDictionary;

KokoroAneError::Case caseOf(const std::function<void()>& run, std::string& message) {
    try {
        run();
    } catch (const KokoroAneError& e) {
        message = e.what();
        return e.errorCase();
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::Case::audioConversionFailed;
}

class JapaneseG2PTest : public ::testing::Test {
protected:
    std::filesystem::path folder(const FixtureDictionary& fixture) {
        const std::filesystem::path f = std::filesystem::path(dir.path()) / std::to_string(++count);
        fixture.write(f);
        return f;
    }
    tavro::testsupport::TempDir dir;
    int count = 0;
};

TEST_F(JapaneseG2PTest, SentencesBecomePhonemes) {
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.words = {"さん人", "  東京タワー\t", "らーめん"};
    JapaneseG2P g2p(folder(fixture));
    const std::vector<std::pair<std::string, std::string>> cases{
        {"今日は良い天気です。", "kʲoː βa joi teŋkʲi desɨ."},
        {" \n今日は良い天気です。\u3000 ", "kʲoː βa joi teŋkʲi desɨ."},
        {"今日は、良い天気です！", "kʲoː βa, joi teŋkʲi desɨ!"},
        {"ちょっと待って", "ʨoʔto maʔte"},
        {"3人", "saɲɲiɴ"},
        {"２０人", "ɲiʥɨɯ ɲiɴ"},
        {"「今日」。", "“kʲoː”."},
        {"（テレビ）", "«teɾebʲi»"},
        {"AIです", "AI desɨ"},
        {"猫です", "desɨ"},
        {"らーめん", "ɾaːmeɴ"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
    EXPECT_TRUE(g2p.dictionaryWords().count("東京タワー"));
}

TEST_F(JapaneseG2PTest, ALongTextOfDictionaryWordsIsReadAsItsSentences) {
    // Every word of the dictionary is a kana word, so a long text of them is one run for the word
    // list; each sentence still merges its listed compound and reads as it does alone.
    FixtureDictionary fixture = FixtureDictionary::everyday();
    fixture.words = {"今日は", "らーめん"};
    JapaneseG2P g2p(folder(fixture));
    const std::string sentence = "今日は良い天気です。らーめんです。";
    const std::string read = g2p.phonemize(sentence);
    EXPECT_EQ(read, "kʲoːβa joi teŋkʲi desɨ. ɾaːmeɴ desɨ.");
    std::string text, expected;
    for (int i = 0; i < 4000; ++i) {
        text += sentence;
        expected += (i ? " " : "") + read;
    }
    EXPECT_EQ(g2p.phonemize(text), expected);
}

TEST_F(JapaneseG2PTest, EmptyAndUnspeakableTextFail) {
    JapaneseG2P g2p(folder(FixtureDictionary::everyday()));
    std::string message;
    EXPECT_EQ(caseOf([&] { g2p.phonemize(" \n\u3000\t"); }, message), KokoroAneError::Case::inputProcessingFailed);
    EXPECT_EQ(message, "KokoroAne input processing failed: Japanese G2P received empty text.");
    EXPECT_EQ(caseOf([&] { g2p.phonemize(" 猫犬\n"); }, message), KokoroAneError::Case::inputProcessingFailed);
    EXPECT_EQ(message, "KokoroAne input processing failed: Japanese G2P produced no phonemes for ' 猫犬\n'.");
}

TEST_F(JapaneseG2PTest, OpeningFailsOnDamagedOrMissingFiles) {
    const std::filesystem::path f = folder(FixtureDictionary::everyday());
    std::filesystem::remove(f / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P g(f), std::filesystem::filesystem_error);
    test::writeBytes(f / "ja_words.txt", "ok\n\xff\xfe\n");
    EXPECT_THROW(JapaneseG2P g(f), std::filesystem::filesystem_error);
    test::writeBytes(f / "ja_words.txt", "");
    EXPECT_NO_THROW(JapaneseG2P g(f));
    test::writeBytes(f / "sys.dic", "short");
    std::string message;
    EXPECT_EQ(caseOf([&] { JapaneseG2P g(f); }, message), KokoroAneError::Case::modelNotLoaded);
    EXPECT_EQ(message, "KokoroAne model 'MeCab dictionary sys.dic is truncated' not loaded. Call initialize() first.");
}

TEST(JapaneseG2PWordListTest, SplitsAtEveryLineBreakAndTrimsSpaces) {
    const auto words = JapaneseG2P::parseWordList("a\r\nb\u2028 c \t\n\n\u3000d\u3000\x0b" "e\x0c" "f\r\u0085g\u2029   \nh");
    EXPECT_EQ(words, (std::unordered_set<std::string>{"a", "b", "c", "d", "e", "f", "g", "", "h"}));
    EXPECT_TRUE(JapaneseG2P::parseWordList("").empty());
    EXPECT_TRUE(JapaneseG2P::parseWordList("\n\r\n").empty());
}

class JapaneseDictionaryAssetsTest : public ::testing::Test {
protected:
    JapaneseDictionaryAssetsTest() : remote(std::filesystem::path(dir.path()) / "remote"),
                                     local(std::filesystem::path(dir.path()) / "cache" / "g2p") {
        FixtureDictionary::everyday().write(remote);
        test::writeBytes(remote / "ja_words.txt", "東京タワー\n");
    }
    // Copies the remote file, or what a test put in place of it.
    JapaneseDictionaryAssets::Fetch fetch() {
        return [this](const std::string& name, const std::filesystem::path& destination) {
            fetched.push_back(name);
            const auto it = served.find(name);
            if (it != served.end()) {
                if (it->second) test::writeBytes(destination, *it->second);
                return;
            }
            std::filesystem::copy_file(remote / name, destination, std::filesystem::copy_options::overwrite_existing);
        };
    }
    tavro::testsupport::TempDir dir;
    std::filesystem::path remote, local;
    std::vector<std::string> fetched;
    std::map<std::string, std::optional<std::string>> served;  // absent value: the fetch writes nothing
    AppLogger logger{"KokoroAneResourceDownloader"};
};

TEST_F(JapaneseDictionaryAssetsTest, FetchesWhatIsMissingAndKeepsWhatIsValid) {
    EXPECT_EQ(JapaneseDictionaryAssets::ensureAll(local, fetch(), logger), local);
    EXPECT_EQ(fetched, (std::vector<std::string>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
    JapaneseG2P g2p(local);
    EXPECT_EQ(g2p.phonemize("今日"), "kʲoː");
    fetched.clear();
    JapaneseDictionaryAssets::ensureAll(local, fetch(), logger);
    EXPECT_TRUE(fetched.empty());
}

TEST_F(JapaneseDictionaryAssetsTest, ARejectedCachedFileIsReplaced) {
    JapaneseDictionaryAssets::ensureAll(local, fetch(), logger);
    test::writeBytes(local / "ja_words.txt", "");
    test::writeBytes(local / "matrix.bin", "xy");
    fetched.clear();
    test::LogCapture logs;
    JapaneseDictionaryAssets::ensureAll(local, fetch(), logger);
    EXPECT_EQ(fetched, (std::vector<std::string>{"matrix.bin", "ja_words.txt"}));
    EXPECT_TRUE(logs.contains("Cached Japanese G2P asset 'ja_words.txt' rejected ("));
    // The failure by its case and payload, not the message written for users.
    EXPECT_TRUE(logs.contains("Cached Japanese G2P asset 'matrix.bin' rejected "
                              "(modelNotLoaded(\"MeCab matrix.bin is truncated\")); re-downloading"))
        << logs.all();
    EXPECT_FALSE(logs.contains("not loaded. Call initialize() first.")) << logs.all();
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("matrix.bin", local / "matrix.bin"));
    EXPECT_NO_THROW(JapaneseG2P g(local));
}

// A download that is itself damaged, or that leaves nothing, is never kept and reported ready.
TEST_F(JapaneseDictionaryAssetsTest, ADamagedFreshCopyIsRemovedAndReported) {
    std::filesystem::create_directories(local);
    test::writeBytes(local / "sys.dic", "stale and short");
    const std::string remoteSys = readFileContents(remote / "sys.dic");
    served["sys.dic"] = remoteSys.substr(0, remoteSys.size() - 1);
    std::string message;
    EXPECT_EQ(caseOf([&] { JapaneseDictionaryAssets::ensure(local, "sys.dic", fetch(), logger); }, message),
              KokoroAneError::Case::modelNotLoaded);
    EXPECT_NE(message.find("header implies"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(local / "sys.dic"));

    served["unk.dic"] = std::nullopt;
    test::writeBytes(local / "unk.dic", "stale");
    EXPECT_ANY_THROW(JapaneseDictionaryAssets::ensure(local, "unk.dic", fetch(), logger));
    EXPECT_FALSE(std::filesystem::exists(local / "unk.dic"));

    served.erase("sys.dic");
    served.erase("unk.dic");
    served["ja_words.txt"] = "";
    EXPECT_THROW(JapaneseDictionaryAssets::ensureAll(local, fetch(), logger), KokoroAneError);
    EXPECT_FALSE(std::filesystem::exists(local / "ja_words.txt"));
}

}  // namespace
}  // namespace vocalith
