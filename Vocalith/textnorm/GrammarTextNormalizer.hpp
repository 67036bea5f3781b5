#pragma once
// The grammar normalizer of seven languages (written to spoken form) through the text_processing
// library's tp_tn_fst.
#include <optional>
#include <string>
#include <string_view>

namespace vocalith {

struct GrammarTextNormalizer {
    enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

    static std::string_view rawValue(Language language);
    static std::optional<Language> fromRawValue(std::string_view raw);

    static constexpr bool isAvailable = true;
    // The text read aloud, or the text unchanged when the library gives nothing.
    static std::string normalize(const std::string& text, Language language);
    // The text read aloud; nothing when the library gives nothing.
    static std::optional<std::string> read(const std::string& text, Language language);
};

}  // namespace vocalith
