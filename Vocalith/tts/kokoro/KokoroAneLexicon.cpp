#include "tts/kokoro/KokoroAneLexicon.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/textfront/UnicodeText.hpp"
#include "tavro/InputFile.hpp"

namespace vocalith {

namespace {

std::string readWhole(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error("The file “" + file.filename().string() + "” couldn’t be opened because there is no such file.");
    try {
        return tavro::readInputFile(file, tavro::input_kind::data);
    } catch (const tavro::InputFileError& e) {
        throw std::runtime_error("The file “" + file.filename().string() + "” couldn’t be read: " + e.detail() + ".");
    }
}

std::unordered_map<std::string, std::string> wordMap(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        throw std::runtime_error(std::string("The data couldn’t be read because \"") + key + "\" is not an object.");
    std::unordered_map<std::string, std::string> out;
    out.reserve(object.size());
    for (const auto& [word, pieces] : object.items()) {
        if (!pieces.is_array())
            throw std::runtime_error(std::string("The data couldn’t be read because the entry \"") + word + "\" of \"" +
                                     key + "\" is not an array of strings.");
        std::string joined;
        for (const auto& piece : pieces) {
            if (!piece.is_string())
                throw std::runtime_error(std::string("The data couldn’t be read because the entry \"") + word +
                                         "\" of \"" + key + "\" is not an array of strings.");
            joined += piece.get_ref<const std::string&>();
        }
        out.emplace(word, std::move(joined));
    }
    return out;
}

KokoroAneLexicon decode(const std::string& bytes) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(std::string("The data couldn’t be read because it isn’t in the correct format. (") +
                                 e.what() + ")");
    }
    if (!root.is_object())
        throw std::runtime_error("The data couldn’t be read because it isn’t in the correct format.");
    const auto lowerIt = root.find("lower");
    if (lowerIt == root.end() || lowerIt->is_null())
        throw std::runtime_error("The data couldn’t be read because it is missing. (No value associated with key \"lower\".)");
    KokoroAneLexicon lexicon;
    lexicon.lower = wordMap(*lowerIt, "lower");
    if (const auto it = root.find("caseSensitive"); it != root.end() && !it->is_null())
        lexicon.caseSensitive = wordMap(*it, "caseSensitive");
    if (const auto it = root.find("hAspire"); it != root.end() && !it->is_null()) {
        if (!it->is_array())
            throw std::runtime_error("The data couldn’t be read because \"hAspire\" is not an array of strings.");
        for (const auto& word : *it) {
            if (!word.is_string())
                throw std::runtime_error("The data couldn’t be read because \"hAspire\" is not an array of strings.");
            lexicon.hAspireWords.insert(word.get<std::string>());
        }
    }
    return lexicon;
}

}  // namespace

KokoroAneLexicon KokoroAneLexicon::contentsOf(const std::filesystem::path& file) {
    try {
        return decode(readWhole(file));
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
