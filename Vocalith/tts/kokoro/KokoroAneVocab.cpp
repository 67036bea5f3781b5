#include "tts/kokoro/KokoroAneVocab.hpp"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace fs = std::filesystem;

KokoroAneVocab KokoroAneVocab::load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw KokoroAneError::vocabMissing(file);
    try {
        const auto doc = tavro::JsonDocument::read(file, tavro::input_kind::vocabulary);
        if (!doc.root().is_object()) throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
        KokoroAneVocab vocab;
        for (const auto& [key, value] : doc.root().items()) {
            if (key.empty() || UnicodeText::characters(key).size() != 1) continue;  // no phoneme: a note of the file
            // A phoneme's id is a whole number the models can be fed: another type, a fraction or
            // an id past 32 bits is refused by the phoneme's name.
            vocab.map[key] = static_cast<std::int32_t>(
                tavro::jsonInteger(value, doc.name(), key, tavro::intBetween(0, std::numeric_limits<std::int32_t>::max())));
        }
        return vocab;
    } catch (const tavro::JsonFileError& e) {
        throw KokoroAneError::vocabParseFailed(file, e.what());
    }
}

std::size_t KokoroAneVocab::phonemeLength(const std::string& phonemes) {
    return UnicodeText::scalars(phonemes).size();
}

std::vector<std::int32_t> KokoroAneVocab::encode(const std::string& phonemes) const {
    const std::u32string scalars = UnicodeText::scalars(phonemes);
    if (scalars.size() > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<std::int64_t>(scalars.size()));
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    for (char32_t c : scalars) {
        if (auto it = map.find(UnicodeText::utf8(c)); it != map.end()) ids.push_back(it->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

}  // namespace vocalith
