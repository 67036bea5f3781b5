#pragma once
// The shared English word-to-phoneme lexicon (us_lexicon_cache.json), loaded once per owner and
// filtered to the phoneme tokens the owning engine's vocabulary can express.
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalith {

class LexiconAssetCache {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;

    struct Lexicons {
        WordMap word;           // lower-case words
        WordMap caseSensitive;  // words whose spelling case matters
    };

    static constexpr const char* fileName = "us_lexicon_cache.json";

    LexiconAssetCache() = default;
    LexiconAssetCache(const LexiconAssetCache&) = delete;
    LexiconAssetCache& operator=(const LexiconAssetCache&) = delete;

    // Reads the file inside `kokoroDirectory` unless a load already succeeded; throws TTSError
    // (processingFailed) when it is missing, unreadable, malformed or holds no entries.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens);

    // Both maps as they stand (empty before a successful load).
    Lexicons lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    WordMap wordToPhonemes_;
    WordMap caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace vocalith
