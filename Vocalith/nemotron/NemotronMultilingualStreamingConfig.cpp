#include "nemotron/NemotronMultilingualStreamingConfig.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "nemotron/NemotronMetadata.hpp"

namespace vocalith {

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile)
    : NemotronMultilingualStreamingConfig() {
    const auto m = NemotronMetadata::read(metadataFile, "Invalid multilingual metadata.json format");
    readGeometry(m, {112, std::nullopt, std::nullopt, 13087, std::nullopt, {1, 24, 56, 1024}});
    numPrompts = m.integer("num_prompts", 128, nemotron_field::count32);
    defaultPromptId = m.integer("default_prompt_id", 101, nemotron_field::id);
    promptDictionary = m.table("prompt_dictionary", nemotron_field::id).value_or(std::map<std::string, std::int64_t>{{"auto", 101}});
    auto tags = m.integerArray("lang_tag_token_ids", {}, nemotron_field::id);
    langTagTokenIds = std::set<std::int64_t>(tags.begin(), tags.end());
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    if (!language || language->empty()) return defaultPromptId;
    auto lookup = [&](const std::string& key) -> std::optional<std::int64_t> {
        auto it = promptDictionary.find(key);
        if (it == promptDictionary.end()) return std::nullopt;
        return it->second;
    };
    if (auto id = lookup(*language)) return *id;
    std::string dashed = *language;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    if (auto id = lookup(dashed)) return *id;

    std::vector<std::string> pieces;
    std::size_t at = dashed.find_first_not_of('-');
    if (at != std::string::npos) {
        const std::size_t dash = dashed.find('-', at);
        pieces.push_back(dashed.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
        if (dash != std::string::npos && dash + 1 < dashed.size()) pieces.push_back(dashed.substr(dash + 1));
    }
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    if (pieces.size() == 2) {
        if (auto id = lookup(lower(pieces[0]) + "-" + upper(pieces[1]))) return *id;
    }
    if (!pieces.empty()) {
        if (auto id = lookup(lower(pieces[0]))) return *id;
    }
    return defaultPromptId;
}

std::optional<std::string> NemotronMultilingualStreamingConfig::validate() const {
    if (auto e = validateGeometry()) return e;
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // A prompt id picks one of the encoder's prompts.
    if (numPrompts < 1 || numPrompts > hi) return "num_prompts must be a positive 32-bit count";
    if (defaultPromptId < 0 || defaultPromptId >= numPrompts) return "default_prompt_id must be below num_prompts";
    for (const auto& [code, id] : promptDictionary) {
        if (id < 0 || id >= numPrompts) return "prompt_dictionary entry \"" + code + "\" must be below num_prompts";
    }
    // A tag seeds the decoder as a token of the vocabulary.
    for (auto id : langTagTokenIds) {
        if (id < 0 || id >= vocabSize) return "lang_tag_token_ids must hold ids of the vocabulary (below vocab_size)";
    }
    return std::nullopt;
}

}  // namespace vocalith
