#include "tts/textfront/LexiconAssetCache.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/AppLogger.hpp"
#include "tts/textfront/TTSError.hpp"
#include "tavro/InputFile.hpp"

namespace vocalith {

namespace {
const AppLogger& sharedLogger() {
    static const AppLogger logger("LexiconAssetCache");
    return logger;
}

// A failure of reading or decoding the file, as opposed to a TTSError of our own.
struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw DecodeFailure("The file " + path.string() + " is a folder.");
    try {
        return tavro::readInputFile(path, tavro::input_kind::data);
    } catch (const tavro::InputFileError& e) {
        if (e.reason() == tavro::InputFileError::Reason::cannotOpen)
            throw DecodeFailure("The file " + path.string() + " could not be opened (" + std::strerror(e.errorNumber()) + ").");
        throw DecodeFailure("The file " + path.string() + " could not be read: " + e.detail() + ".");
    }
}

LexiconAssetCache::WordMap decodeWordMap(const nlohmann::json& root, const char* member) {
    const auto it = root.find(member);
    if (it == root.end()) throw DecodeFailure(std::string("No value for the member \"") + member + "\".");
    if (!it->is_object()) throw DecodeFailure(std::string("The member \"") + member + "\" is not an object.");
    LexiconAssetCache::WordMap map;
    map.reserve(it->size());
    for (const auto& [word, tokens] : it->items()) {
        if (!tokens.is_array())
            throw DecodeFailure(std::string("The entry \"") + word + "\" of \"" + member + "\" is not an array.");
        std::vector<std::string> list;
        list.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string())
                throw DecodeFailure(std::string("The entry \"") + word + "\" of \"" + member + "\" holds a non-text token.");
            list.push_back(token.get<std::string>());
        }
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
        const std::string data = readWholeFile(path);
        nlohmann::json root;
        try {
            root = nlohmann::json::parse(data);
        } catch (const nlohmann::json::parse_error& e) {
            throw DecodeFailure(std::string("The data is not valid JSON: ") + e.what());
        }
        if (!root.is_object()) throw DecodeFailure("The data is not a JSON object.");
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
