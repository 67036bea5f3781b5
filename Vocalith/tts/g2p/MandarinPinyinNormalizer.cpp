#include "tts/g2p/MandarinPinyinNormalizer.hpp"

#include <map>
#include <utility>

#include "runtime/StringUtils.hpp"

namespace vocalith {

namespace {
// Precomposed tone-marked letter -> (plain letter, tone); tone 0 marks ü without a tone.
const std::map<char32_t, std::pair<char, int>>& table() {
    static const std::map<char32_t, std::pair<char, int>> t = {
        {U'\u0101', {'a', 1}}, {U'\u00E1', {'a', 2}}, {U'\u01CE', {'a', 3}}, {U'\u00E0', {'a', 4}},
        {U'\u0113', {'e', 1}}, {U'\u00E9', {'e', 2}}, {U'\u011B', {'e', 3}}, {U'\u00E8', {'e', 4}},
        {U'\u012B', {'i', 1}}, {U'\u00ED', {'i', 2}}, {U'\u01D0', {'i', 3}}, {U'\u00EC', {'i', 4}},
        {U'\u014D', {'o', 1}}, {U'\u00F3', {'o', 2}}, {U'\u01D2', {'o', 3}}, {U'\u00F2', {'o', 4}},
        {U'\u016B', {'u', 1}}, {U'\u00FA', {'u', 2}}, {U'\u01D4', {'u', 3}}, {U'\u00F9', {'u', 4}},
        {U'\u01D6', {'v', 1}}, {U'\u01D8', {'v', 2}}, {U'\u01DA', {'v', 3}}, {U'\u01DC', {'v', 4}},
        {U'\u00FC', {'v', 0}}, {U'\u0144', {'n', 2}}, {U'\u0148', {'n', 3}}, {U'\u01F9', {'n', 4}},
        {U'\u1E3F', {'m', 2}},
    };
    return t;
}

// The table entry of a user-perceived character that is one precomposed scalar after composition.
const std::pair<char, int>* lookup(const std::string& character) {
    const std::u32string s = StringUtils::scalars(StringUtils::nfc(character));
    if (s.size() != 1) return nullptr;
    const auto it = table().find(s[0]);
    return it == table().end() ? nullptr : &it->second;
}
}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(const std::string& pinyin) {
    Syllable out;
    for (const std::string& character : StringUtils::graphemes(pinyin)) {
        if (const auto* entry = lookup(character)) {
            out.base.push_back(entry->first);
            if (entry->second != 0) out.tone = entry->second;
        } else {
            out.base += character;
        }
    }
    return out;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(const std::string& token) {
    const std::vector<std::string> characters = StringUtils::graphemes(token);
    if (characters.empty()) return std::nullopt;
    const std::string& last = characters.back();
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    std::string rest;
    for (std::size_t i = 0; i + 1 < characters.size(); ++i) rest += characters[i];
    rest = StringUtils::lowercased(rest);
    if (rest.empty()) return std::nullopt;
    Syllable out;
    out.tone = last[0] - '0';
    for (const std::string& character : StringUtils::graphemes(rest)) {
        const std::u32string s = StringUtils::scalars(StringUtils::nfc(character));
        if (s.size() != 1) return std::nullopt;
        if (s[0] == U'\u00FC') out.base.push_back('v');
        else if (s[0] >= U'a' && s[0] <= U'z') out.base.push_back(static_cast<char>(s[0]));
        else return std::nullopt;
    }
    return out;
}

}  // namespace vocalith
