#include "tts/textfront/LexiconAssetCache.hpp"

#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/AppLogger.hpp"
#include "tavro/JsonFields.hpp"
#include "tts/textfront/TTSError.hpp"

namespace vocalith {

namespace {
const AppLogger& sharedLogger() {
    static const AppLogger logger("LexiconAssetCache");
    return logger;
}

// One of the two word maps: an object whose members are words, each an array of phoneme token
// texts. A refusal names the file and the member ("us_lexicon_cache.json: \"lower.a[0]\": ...").
LexiconAssetCache::WordMap decodeWordMap(const tavro::JsonFields& root, const char* member) {
    const tavro::JsonFields object = root.requireObject(member);
    LexiconAssetCache::WordMap map;
    map.reserve(object.raw().size());
    for (const auto& [word, tokens] : object.raw().items()) {
        if (!tokens.is_array()) object.fail(word, "expected an array of phoneme tokens, got " + tavro::jsonValueText(tokens));
        std::vector<std::string> list;
        list.reserve(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i)
            list.push_back(object.stringValue(tokens[i], object.path(word) + "[" + std::to_string(i) + "]"));
        map.emplace(word, std::move(list));
    }
    return map;
}

void keepAllowedTokens(LexiconAssetCache::WordMap& map, const std::unordered_set<std::string>& allowed) {
    for (auto& [word, tokens] : map)
        std::erase_if(tokens, [&](const std::string& token) { return allowed.count(token) == 0; });
}
}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
    std::lock_guard lock(mutex_);
    // A load whose case-sensitive map came out empty is read again by the next call.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;

    const std::filesystem::path path = kokoroDirectory / fileName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");

    try {
        // Read as a regular file within the lexicon ceiling; empty, not JSON or not an object is
        // refused naming the file.
        const auto document = tavro::JsonDocument::read(path, tavro::input_kind::lexicon);
        const tavro::JsonFields root = document.fields();
        WordMap lower = decodeWordMap(root, "lower");
        WordMap caseSensitive = decodeWordMap(root, "caseSensitive");
        keepAllowedTokens(lower, allowedTokens);
        keepAllowedTokens(caseSensitive, allowedTokens);
        if (lower.empty()) throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");

        wordToPhonemes_ = std::move(lower);
        caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
        isLoaded_ = true;
        sharedLogger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
    } catch (const TTSError&) {
        throw;
    } catch (const std::exception& e) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + e.what());
    }
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

}  // namespace vocalith
