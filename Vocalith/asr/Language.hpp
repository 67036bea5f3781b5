#pragma once
// The languages a caller may name for recognition, and the writing system of each.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
    finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
    croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

namespace detail {
inline constexpr std::array<std::pair<Language, std::string_view>, 28> languageRaw{{
    {Language::english, "en"},    {Language::spanish, "es"},    {Language::french, "fr"},
    {Language::german, "de"},     {Language::italian, "it"},    {Language::portuguese, "pt"},
    {Language::romanian, "ro"},   {Language::dutch, "nl"},      {Language::danish, "da"},
    {Language::swedish, "sv"},    {Language::finnish, "fi"},    {Language::hungarian, "hu"},
    {Language::estonian, "et"},   {Language::latvian, "lv"},    {Language::lithuanian, "lt"},
    {Language::maltese, "mt"},    {Language::polish, "pl"},     {Language::czech, "cs"},
    {Language::slovak, "sk"},     {Language::slovenian, "sl"},  {Language::croatian, "hr"},
    {Language::bosnian, "bs"},    {Language::russian, "ru"},    {Language::ukrainian, "uk"},
    {Language::belarusian, "be"}, {Language::bulgarian, "bg"},  {Language::serbian, "sr"},
    {Language::greek, "el"},
}};
}  // namespace detail

constexpr std::string_view rawValue(Language language) { return detail::rawOf(detail::languageRaw, language); }

template <>
inline std::optional<Language> fromRawValue<Language>(std::string_view raw) {
    return detail::lookupRaw(detail::languageRaw, raw);
}

template <>
struct CaseList<Language> {
    static constexpr std::array<Language, 28> values = detail::denseCases<Language, 28>();
};

constexpr Script script(Language language) {
    if (language == Language::greek) return Script::greek;
    if (language >= Language::russian) return Script::cyrillic;
    return Script::latin;
}

}  // namespace vocalith
