#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../models/HubTestSupport.hpp"
#include "models/AssetDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/ModelRegistry.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/textfront/LexiconAssetCache.hpp"
#include "tts/textfront/TTSError.hpp"

namespace fs = std::filesystem;
using vocalith::LexiconAssetCache;
using vocalith::TTSError;
using Tokens = std::vector<std::string>;

namespace {
const std::string kRepo(vocalith::KokoroAneConstants::g2pRemoteRepo);

const std::string kLexicon = R"({
  "lower": {"hello": ["h", "ə", "l", "ˈO"], "cat": ["k", "ˈæ", "t"], "xx": ["%", "$"]},
  "caseSensitive": {"NASA": ["n", "ˈæ", "s", "ə"]},
  "aspiratedH": ["ignored"]
})";

const std::unordered_set<std::string> kAllowed{"h", "ə", "l", "ˈO", "k", "ˈæ", "t", "n", "s"};

class LexiconAssetCacheTest : public hubtest::HubTest {
protected:
    fs::path kokoroDir() const { return cacheDir() / "kokoro"; }
    fs::path lexiconFile() const { return kokoroDir() / LexiconAssetCache::fileName; }
    void writeLexicon(const std::string& json) const { hubtest::writeFile(lexiconFile(), json); }

    // Fetched as the Kokoro front-end downloads do: from the repository's root at "main",
    // skipped when already on disk.
    fs::path fetchLexicon() {
        vocalith::AssetDownloader::Descriptor d{
            LexiconAssetCache::fileName,
            vocalith::ModelRegistry::resolveModel(kRepo, LexiconAssetCache::fileName, "main"), lexiconFile(), true,
            vocalith::AssetDownloader::TransferMode::data(vocalith::AssetDownloader::defaultDataWriter)};
        return vocalith::AssetDownloader::ensure(d, vocalith::HFClient::session(), logger);
    }

    static std::string failure(LexiconAssetCache& cache, const fs::path& dir,
                               const std::unordered_set<std::string>& allowed = kAllowed) {
        try {
            cache.ensureLoaded(dir, allowed);
        } catch (const TTSError& e) {
            EXPECT_EQ(e.errorCase(), TTSError::Case::processingFailed);
            return e.what();
        }
        return "no error";
    }

    vocalith::AppLogger logger{"KokoroAneResourceDownloader"};
};

TEST_F(LexiconAssetCacheTest, DownloadedOnceThenLoadedAndReused) {
    put(kRepo, "main", LexiconAssetCache::fileName, kLexicon);
    EXPECT_EQ(fetchLexicon(), lexiconFile());
    EXPECT_EQ(server->requestCount(), 1u);

    LexiconAssetCache cache;
    EXPECT_TRUE(cache.lexicons().word.empty());
    cache.ensureLoaded(kokoroDir(), kAllowed);
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_TRUE(log.contains("[LexiconAssetCache] Loaded lexicon cache: 3 entries"));
    const auto lex = cache.lexicons();
    EXPECT_EQ(lex.word.at("hello"), (Tokens{"h", "ə", "l", "ˈO"}));
    EXPECT_EQ(lex.word.at("cat"), (Tokens{"k", "ˈæ", "t"}));
    EXPECT_EQ(lex.word.at("xx"), Tokens{});  // every token outside the set: kept, empty
    EXPECT_EQ(lex.caseSensitive.at("NASA"), (Tokens{"n", "ˈæ", "s", "ə"}));
    EXPECT_EQ(lex.caseSensitive.size(), 1u);

    // Reuse: the file on disk is not fetched again, and the loaded cache reads nothing, even with
    // the file gone and another token set.
    EXPECT_EQ(fetchLexicon(), lexiconFile());
    EXPECT_EQ(server->requestCount(), 1u);
    fs::remove(lexiconFile());
    cache.ensureLoaded(kokoroDir(), {"h"});
    EXPECT_EQ(cache.lexicons().word.at("cat"), (Tokens{"k", "ˈæ", "t"}));
    EXPECT_EQ(log.count("Loaded lexicon cache"), 1);
}

TEST_F(LexiconAssetCacheTest, FilteringKeepsOrderAndEveryWord) {
    writeLexicon(R"({"lower": {"a": ["x", "y", "x", "z"], "b": ["q"]}, "caseSensitive": {"C": ["z", "q"]}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(kokoroDir(), {"x", "z"});
    const auto lex = cache.lexicons();
    EXPECT_EQ(lex.word.at("a"), (Tokens{"x", "x", "z"}));
    EXPECT_EQ(lex.word.at("b"), Tokens{});
    EXPECT_EQ(lex.caseSensitive.at("C"), Tokens{"z"});

    LexiconAssetCache none;
    none.ensureLoaded(kokoroDir(), {});
    EXPECT_EQ(none.lexicons().word.size(), 2u);
    EXPECT_TRUE(log.contains("Loaded lexicon cache: 2 entries"));
}

TEST_F(LexiconAssetCacheTest, AnEmptyCaseSensitiveMapIsReadAgainByEveryCall) {
    writeLexicon(R"({"lower": {"a": ["x", "y"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(kokoroDir(), {"x"});
    EXPECT_EQ(cache.lexicons().word.at("a"), Tokens{"x"});
    cache.ensureLoaded(kokoroDir(), {"y"});
    EXPECT_EQ(cache.lexicons().word.at("a"), Tokens{"y"});
    EXPECT_EQ(log.count("Loaded lexicon cache"), 2);
}

TEST_F(LexiconAssetCacheTest, FailuresAndTheStateTheyLeave) {
    LexiconAssetCache cache;
    EXPECT_EQ(failure(cache, kokoroDir()), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");

    writeLexicon(R"({"lower": {}, "caseSensitive": {"A": ["x"]}})");
    EXPECT_EQ(failure(cache, kokoroDir()), "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_FALSE(cache.isLoaded());

    // A failure of reading or decoding empties a loaded cache; the two errors of our own leave it.
    // The reader's refusal names the file and the member with its value.
    for (const auto& [bad, why] : std::vector<std::pair<std::string, std::string>>{
             {R"({"lower": {"a": ["x"]}})", "\"caseSensitive\": key not found"},  // no caseSensitive member
             {R"({"lower": {"a": "x"}, "caseSensitive": {}})",                    // a value of another shape
              "\"lower.a\": expected an array of phoneme tokens, got \"x\""},
             {R"({"lower": {"a": [1]}, "caseSensitive": {}})", "\"lower.a[0]\": expected a string, got 1"},
             {R"({"lower": [], "caseSensitive": {}})", "\"lower\": expected an object, got []"},
             {R"(["lower"])", "expected an object, got an array"},
             {R"({"lower": {"a": ["x"]}, )", "not valid JSON: "},  // malformed
             {"", "the file is empty"},
         }) {
        writeLexicon(R"({"lower": {"a": ["x", "y"]}, "caseSensitive": {}})");
        cache.ensureLoaded(kokoroDir(), {"x"});  // read again each time: empty case-sensitive map
        ASSERT_TRUE(cache.isLoaded());

        writeLexicon(R"({"lower": {}, "caseSensitive": {}})");
        EXPECT_EQ(failure(cache, kokoroDir()), "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
        EXPECT_TRUE(cache.isLoaded());
        fs::remove(lexiconFile());
        EXPECT_EQ(failure(cache, kokoroDir()), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
        EXPECT_EQ(cache.lexicons().word.at("a"), Tokens{"x"});

        writeLexicon(bad);
        const std::string message = failure(cache, kokoroDir());
        EXPECT_EQ(message.rfind("Processing failed: Failed to load lexicon cache: us_lexicon_cache.json: ", 0), 0u)
            << bad << " -> " << message;
        EXPECT_NE(message.find(why), std::string::npos) << message;
        EXPECT_FALSE(cache.isLoaded()) << bad;
        EXPECT_TRUE(cache.lexicons().word.empty()) << bad;
    }

    // Something that is not a readable file.
    fs::remove(lexiconFile());
    fs::create_directories(lexiconFile());
    EXPECT_EQ(failure(cache, kokoroDir()).rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u);
}

TEST_F(LexiconAssetCacheTest, ConcurrentCallersLoadOnce) {
    writeLexicon(kLexicon);
    LexiconAssetCache cache;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            try {
                cache.ensureLoaded(kokoroDir(), kAllowed);
                if (cache.lexicons().word.size() != 3) ++failures;
            } catch (...) {
                ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(log.count("Loaded lexicon cache"), 1);
}

}  // namespace
