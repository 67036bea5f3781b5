#pragma once
// English spoken-to-written and written-to-spoken normalization through the text_processing
// library, with custom rules; words that name punctuation marks are shielded from becoming symbols
// when the lexical-class tagger reads them as ordinary words.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "asr/ASRResult.hpp"
#include "foundation/NLTagger.hpp"

namespace vocalith {

class TextNormalizer {
public:
    using TaggerFactory = std::function<std::unique_ptr<platform::foundation::NLTagger>()>;
    // Placeholder character (UTF-8) -> the word it stands for.
    using MaskTable = std::map<std::string, std::string, std::less<>>;

    static TextNormalizer& shared();

    TextNormalizer();
    // A tagger made per call by the factory (tests give one with known answers).
    explicit TextNormalizer(TaggerFactory taggerFactory);

    const bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    std::string normalize(const std::string& text) const;
    std::string tnNormalize(const std::string& text) const;
    std::string tnNormalizeSentence(const std::string& text) const;
    std::string normalizeSentence(const std::string& text) const;
    std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const;
    ASRResult normalize(const ASRResult& result) const;

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;  // the library's unsigned 32-bit count, widened
    std::optional<std::string> version() const;

    std::pair<std::string, MaskTable> maskAmbiguousWords(const std::string& text) const;
    static std::string restoreMaskedWords(std::string text, const MaskTable& table);

private:
    TaggerFactory taggerFactory_;
};

}  // namespace vocalith
