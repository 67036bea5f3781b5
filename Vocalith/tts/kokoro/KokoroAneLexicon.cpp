#include "tts/kokoro/KokoroAneLexicon.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

// A word map: an object whose members are words, each an array of strings joined without a
// separator. A refusal names the file and the member ("fr_lexicon_cache.json: \"lower.a[0]\": ...").
std::unordered_map<std::string, std::string> wordMap(const tavro::JsonFields& object) {
    std::unordered_map<std::string, std::string> out;
    out.reserve(object.raw().size());
    for (const auto& [word, pieces] : object.raw().items()) {
        if (!pieces.is_array()) object.fail(word, "expected an array of strings, got " + tavro::jsonValueText(pieces));
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            joined += object.stringValue(pieces[i], object.path(word) + "[" + std::to_string(i) + "]");
        out.emplace(word, std::move(joined));
    }
    return out;
}

KokoroAneLexicon decode(const std::filesystem::path& file) {
    // Read as a regular file within the lexicon ceiling; empty, not JSON or not an object is
    // refused naming the file.
    const auto document = tavro::JsonDocument::read(file, tavro::input_kind::lexicon);
    const tavro::JsonFields root = document.fields();
    KokoroAneLexicon lexicon;
    lexicon.lower = wordMap(root.requireObject("lower"));
    if (const auto caseSensitive = root.object("caseSensitive")) lexicon.caseSensitive = wordMap(*caseSensitive);
    if (const auto words = root.strings("hAspire")) lexicon.hAspireWords.insert(words->begin(), words->end());
    return lexicon;
}

}  // namespace

KokoroAneLexicon KokoroAneLexicon::contentsOf(const std::filesystem::path& file) {
    try {
        return decode(file);
    } catch (const std::exception& e) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                    e.what());
    }
}

const KokoroAneLexicon& KokoroAneLexicon::empty() {
    static const KokoroAneLexicon value;
    return value;
}

bool KokoroAneLexicon::contains(const std::string& word) const {
    if (!caseSensitive.empty() && caseSensitive.count(word)) return true;
    if (!lower.empty() && lower.count(UnicodeText::lowercased(word))) return true;
    return false;
}

}  // namespace vocalith
