#pragma once
// The multilingual model's vocabulary: ordinary pieces plus language-tag tokens ("<en>"), which
// decoding keeps out of the text and reports as the detected language. Immutable once built, so
// one instance may serve several recognizers without a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "asr/TokenText.hpp"
#include "asr/Tokenizer.hpp"

namespace vocalith {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
    // Throws what Tokenizer throws for the vocabulary file.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    NemotronMultilingualDecoded decode(const std::vector<int>& ids) const;
    // decode's text, built as the ids arrive: appends the pieces of the ids that are no language
    // tag to `text` (made with makeText()), and returns the offset in `ids` of the first tag that
    // has a piece, if any.
    static TokenText makeText() { return TokenText(TokenText::Spaces::collapsed); }
    std::optional<std::size_t> appendText(TokenText& text, std::span<const int> ids) const;
    // The language a tag with a piece stands for (its piece without the brackets).
    std::optional<std::string> tagLanguage(int id) const;
    std::optional<std::string> rawToken(int id) const { return base_.piece(id); }
    // The id whose piece is exactly "<" + language + ">", or none.
    std::optional<int> langTagTokenId(const std::string& language) const;
    // "<x>" becomes "x"; anything else stays as it is.
    static std::string stripAngleBrackets(const std::string& text);

    const Tokenizer& base() const { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }
    bool isLangTag(int id) const { return langTagTokenIds_.count(id) != 0; }

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace vocalith
