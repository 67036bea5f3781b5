#include "tts/kokoro/KokoroAneVocab.hpp"

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/JsonInteger.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace fs = std::filesystem;

KokoroAneVocab KokoroAneVocab::load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw KokoroAneError::vocabMissing(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("Cannot read vocabulary", file, std::make_error_code(std::errc::io_error));
    std::ostringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str());
    if (!json.is_object()) throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    KokoroAneVocab vocab;
    for (const auto& [key, value] : json.items()) {
        if (key.empty() || UnicodeText::characters(key).size() != 1) continue;
        // An id outside the 32-bit range cannot be fed to the models; it is dropped, not truncated.
        if (const auto id = jsonInt32(value)) vocab.map[key] = *id;
    }
    return vocab;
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
