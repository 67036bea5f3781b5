#include "tts/textfront/MultilingualG2PLanguage.hpp"

#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {
struct Row {
    MultilingualG2PLanguage language;
    std::string_view code;
    std::string_view female, male;
};
constexpr std::array<Row, 9> rows{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};
}  // namespace

std::string_view charsiuCode(MultilingualG2PLanguage language) {
    for (const auto& r : rows)
        if (r.language == language) return r.code;
    return {};
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) {
    for (const auto& r : rows)
        if (r.code == raw) return r.language;
    return std::nullopt;
}

std::string languagePrefix(MultilingualG2PLanguage language) { return "<" + std::string(charsiuCode(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
    const auto chars = UnicodeText::characters(std::string(voice));
    if (chars.size() < 2) return std::nullopt;
    const std::string firstTwo = chars[0] + chars[1];
    for (const auto& r : rows)
        if (firstTwo == r.female || firstTwo == r.male) return r.language;
    return std::nullopt;
}

}  // namespace vocalith
