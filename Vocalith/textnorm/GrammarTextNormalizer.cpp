#include "textnorm/GrammarTextNormalizer.hpp"

#include <array>
#include <utility>

#include "textnorm/LibraryCall.hpp"
#include "text_processing.h"

namespace vocalith {

namespace {
constexpr std::array<std::pair<GrammarTextNormalizer::Language, std::string_view>, 7> kRaw{{
    {GrammarTextNormalizer::Language::english, "en"},
    {GrammarTextNormalizer::Language::mandarin, "zh"},
    {GrammarTextNormalizer::Language::japanese, "ja"},
    {GrammarTextNormalizer::Language::french, "fr"},
    {GrammarTextNormalizer::Language::spanish, "es"},
    {GrammarTextNormalizer::Language::german, "de"},
    {GrammarTextNormalizer::Language::hindi, "hi"},
}};
}  // namespace

std::string_view GrammarTextNormalizer::rawValue(Language language) {
    for (const auto& [l, raw] : kRaw) {
        if (l == language) return raw;
    }
    return {};
}

std::optional<GrammarTextNormalizer::Language> GrammarTextNormalizer::fromRawValue(std::string_view raw) {
    for (const auto& [l, r] : kRaw) {
        if (r == raw) return l;
    }
    return std::nullopt;
}

std::string GrammarTextNormalizer::normalize(const std::string& text, Language language) {
    return read(text, language).value_or(text);
}

std::optional<std::string> GrammarTextNormalizer::read(const std::string& text, Language language) {
    const std::string code(rawValue(language));
    return textnorm::takeString(tp_tn_fst(text.c_str(), code.c_str()));
}

}  // namespace vocalith
