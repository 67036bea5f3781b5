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

template <>
struct RawValues<Language> {
    static constexpr std::array<std::pair<Language, std::string_view>, 28> table{{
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
};

constexpr Script script(Language language) {
    if (language == Language::greek) return Script::greek;
    if (language >= Language::russian) return Script::cyrillic;
    return Script::latin;
}

}  // namespace vocalith
