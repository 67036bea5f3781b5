#include "nemotron/NemotronMultilingualTokenizer.hpp"

namespace vocalith {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<int>& ids) const {
    TokenText text = makeText();
    const auto tag = appendText(text, ids);
    return {text.text(), tag ? tagLanguage(ids[*tag]) : std::nullopt};
}

std::optional<std::size_t> NemotronMultilingualTokenizer::appendText(TokenText& text, std::span<const int> ids) const {
    std::optional<std::size_t> firstTag;
    std::size_t run = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!isLangTag(ids[i])) continue;
        text.append(base_.vocabulary(), ids.subspan(run, i - run));
        run = i + 1;
        // A tag without a piece detects nothing: a later one may.
        if (!firstTag && base_.piece(ids[i])) firstTag = i;
    }
    text.append(base_.vocabulary(), ids.subspan(run));
    return firstTag;
}

std::optional<std::string> NemotronMultilingualTokenizer::tagLanguage(int id) const {
    const auto piece = base_.piece(id);
    if (!piece) return std::nullopt;
    return stripAngleBrackets(*piece);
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
