#include "nemotron/NemotronMultilingualTokenizer.hpp"

namespace vocalith {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<int>& ids) const {
    NemotronMultilingualDecoded out;
    std::vector<int> textIds;
    textIds.reserve(ids.size());
    for (int id : ids) {
        if (isLangTag(id)) {
            if (!out.detectedLanguage) {
                if (auto piece = base_.piece(id)) out.detectedLanguage = stripAngleBrackets(*piece);
            }
            continue;
        }
        textIds.push_back(id);
    }
    const std::string text = base_.decode(textIds);
    out.text.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && !out.text.empty() && out.text.back() == ' ') continue;
        out.text.push_back(c);
    }
    return out;
}

std::optional<int> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
    const std::string tag = "<" + language + ">";
    for (auto id : langTagTokenIds_) {
        if (id < INT32_MIN || id > INT32_MAX) continue;
        auto piece = base_.piece(static_cast<int>(id));
        if (piece && *piece == tag) return static_cast<int>(id);
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string& text) {
    if (text.size() > 1 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace vocalith
