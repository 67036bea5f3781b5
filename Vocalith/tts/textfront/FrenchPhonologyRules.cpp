// The IPA rewrite of French pronunciations into the conventions the French voice reads. Several
// rules look at the spelling to restore what a plain transcription loses.
#include <string_view>

#include "tts/textfront/FrenchPhonology.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

bool isOneOf(std::string_view character, std::u32string_view set) {
    const auto s = UnicodeText::scalars(character);
    return s.size() == 1 && set.find(s[0]) != std::u32string_view::npos;
}

// A schwa the transcription dropped in a first syllable spelled consonant + e (petit read pti).
std::string firstSyllableSchwa(const std::string& phonemes, const std::string& word) {
    const auto letters = UnicodeText::characters(word);
    std::u32string s = UnicodeText::scalars(phonemes);
    if (letters.size() < 3 || s.size() < 2) return phonemes;
    if (letters[1] != "e" || isOneOf(letters[0], U"aeiouy") || isOneOf(letters[2], U"aeiouysxz")) return phonemes;
    if (letters.size() != 3 && letters[2] == letters[3]) return phonemes;
    if (!FrenchPhonology::isConsonant(s[0]) || !FrenchPhonology::isConsonant(s[1]) ||
        FrenchPhonology::isOnsetSecond(s[1]))
        return phonemes;
    s.insert(s.begin() + 1, U'ə');
    return UnicodeText::utf8(s);
}

// Open e before a doubled consonant in the spelling (belle read bel).
std::string openEBeforeDoubled(std::string phonemes, const std::string& word) {
    for (const auto& m : UnicodeText::matches("e(ll|ss|tt|nn|mm|rr)", word)) {
        const std::string phone = m.group1 == "rr" ? "ʁ" : m.group1.substr(0, 1);
        const std::string from = "e" + phone;
        if (const auto pos = phonemes.find(from); pos != std::string::npos) phonemes.replace(pos, from.size(), "ɛ" + phone);
    }
    return phonemes;
}

std::string midVowels(const std::string& phonemes, const std::string& word) {
    std::u32string s = UnicodeText::scalars(phonemes);
    const int stressed = FrenchPhonology::lastVowelIndex(s);
    const bool doubled = !word.empty() && UnicodeText::contains("o(mm|nn|pp|ll|tt|rr|ff|cc)", word);
    const bool spelledOe = word.find("œ") != std::string::npos;
    const auto at = [&](std::size_t i) -> char32_t { return i < s.size() ? s[i] : 0; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool nasal = at(i + 1) == U'\u0303';
        const bool beforeStress = static_cast<int>(i) < stressed;
        if (s[i] == U'œ' && !nasal) {
            if (beforeStress) {
                s[i] = U'ø';
            } else {
                const char32_t next = at(i + 1);
                if ((next == U'v' || next == U'p' || next == U't' || next == U'b') && !spelledOe) s[i] = U'ø';
            }
        } else if (s[i] == U'ɔ' && !nasal && beforeStress) {
            const bool closed = FrenchPhonology::isConsonant(at(i + 1)) && FrenchPhonology::isConsonant(at(i + 2)) &&
                                !FrenchPhonology::isOnsetSecond(at(i + 2));
            if (!doubled && !closed) s[i] = U'o';
        }
    }
    return UnicodeText::utf8(s);
}

// A schwa between single consonants inside vowels is not pronounced (samədi becomes samdi).
std::string dropInnerSchwas(const std::string& phonemes) {
    std::u32string s = UnicodeText::scalars(phonemes);
    if (s.size() < 5) return phonemes;
    for (std::size_t start = 0; start + 5 <= s.size(); ++start) {
        if (FrenchPhonology::isVowel(s[start]) && FrenchPhonology::isConsonant(s[start + 1]) && s[start + 2] == U'ə' &&
            FrenchPhonology::isConsonant(s[start + 3]) && FrenchPhonology::isVowel(s[start + 4]))
            s.erase(start + 2, 1);
    }
    return UnicodeText::utf8(s);
}

std::string longCircumflex(const std::string& phonemes, const std::string& word) {
    if (!UnicodeText::contains("[ôû][^aeiouyéèêàâîôû]*e?s?$", word)) return phonemes;
    std::u32string s = UnicodeText::scalars(phonemes);
    const int index = FrenchPhonology::lastVowelIndex(s);
    if (index < 0) return phonemes;
    const char32_t v = s[static_cast<std::size_t>(index)];
    if (v != U'o' && v != U'y') return phonemes;
    s.insert(s.begin() + index + 1, U'ː');
    return UnicodeText::utf8(s);
}

}  // namespace

std::string FrenchPhonology::mapToEspeak(const std::string& phonemes, const std::string& word) {
    std::string p = UnicodeText::replacingOccurrences(phonemes, "g", "ɡ");
    p = UnicodeText::replacingOccurrences(p, "ɥ", "y");
    p = UnicodeText::replacingOccurrences(p, "ʼ", "");
    p = UnicodeText::replacingOccurrences(p, "‿", "");
    if (!word.empty()) {
        if (UnicodeText::contains("b[tsc]", word)) p = UnicodeText::replacingFirst("p(?=[tsk])", p, "b");
        p = firstSyllableSchwa(p, word);
        p = openEBeforeDoubled(p, word);
    }
    p = midVowels(p, word);
    p = dropInnerSchwas(p);
    p = UnicodeText::replacingAll("ɲ(?!$)", p, "nj");
    p = UnicodeText::replacingAll("(?<=[aeɛ])ɲ$", p, "nj");
    p = UnicodeText::replacingAll("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", p, "i");
    if (!word.empty()) p = longCircumflex(p, word);
    return p;
}

}  // namespace vocalith
