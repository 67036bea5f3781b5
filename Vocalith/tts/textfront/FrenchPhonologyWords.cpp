// Stress placement, vowel start, liaison and letter-by-letter spelling of French words.
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tts/textfront/FrenchPhonology.hpp"
#include "tts/textfront/TextFrontText.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

constexpr char32_t primaryMark = U'\u02C8';
constexpr char32_t secondaryMark = U'\u02CC';

bool isMark(char32_t c) { return c == primaryMark || c == secondaryMark; }

const std::unordered_set<std::string>& nasalLiaisonWords() {
    static const std::unordered_set<std::string> s{"en",  "on",  "un",  "bien",    "son",   "mon", "ton",
                                                   "aucun", "rien", "bon", "certain", "plein", "lun"};
    return s;
}

const std::unordered_set<std::string>& tLiaisonWords() {
    static const std::unordered_set<std::string> s{"tout",   "sont",    "ont",    "fait",   "peut",  "doit",
                                                   "vont",   "font",    "dont",   "quand",  "grand", "petit",
                                                   "avant",  "pendant", "devant", "était",  "est",   "soit",
                                                   "furent", "sept",    "huit",   "vingt",  "fort",  "trop"};
    return s;
}

const std::unordered_set<std::string>& voicedFinalS() {
    static const std::unordered_set<std::string> s{"six", "dix"};
    return s;
}

const std::unordered_set<std::string>& sLiaisonWords() {
    static const std::unordered_set<std::string> s{"plus",  "nous",  "vous",   "sous",    "dans",  "pas",  "mais",
                                                   "très",  "jamais", "trois", "moins",   "puis",  "depuis",
                                                   "alors", "toujours", "après", "dès",   "chez",  "assez"};
    return s;
}

const std::unordered_map<std::string, std::string>& letterNames() {
    static const std::unordered_map<std::string, std::string> m{
        {"a", "a"},  {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"},  {"f", "ɛf"}, {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"}, {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"}, {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return m;
}

using textfront::endsWith;

std::string replacingLastCharacter(const std::string& phonemes, const std::string& with) {
    auto chars = UnicodeText::characters(phonemes);
    if (chars.empty()) return phonemes;
    chars.back() = with;
    std::string out;
    for (const auto& c : chars) out += c;
    return out;
}

std::string insertingMark(const std::string& phonemes, char32_t mark, int index) {
    std::u32string s = UnicodeText::scalars(phonemes);
    s.insert(s.begin() + index, mark);
    return UnicodeText::utf8(s);
}

}  // namespace

bool FrenchPhonology::isVowel(char32_t c) {
    static constexpr std::u32string_view v = U"aeiouyøœɛɔɑəɜ";
    return v.find(c) != std::u32string_view::npos;
}

bool FrenchPhonology::isConsonant(char32_t c) {
    static constexpr std::u32string_view v = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
    return v.find(c) != std::u32string_view::npos;
}

bool FrenchPhonology::isOnsetSecond(char32_t c) { return c == U'ʁ' || c == U'l' || c == U'j'; }

int FrenchPhonology::lastVowelIndex(const std::u32string& s) {
    for (int i = static_cast<int>(s.size()) - 1; i >= 0; --i) {
        if (!isVowel(s[static_cast<std::size_t>(i)])) continue;
        if (s[static_cast<std::size_t>(i)] == U'ə') {
            // Stress never falls on a final schwa when another vowel exists.
            for (int j = i - 1; j >= 0; --j)
                if (isVowel(s[static_cast<std::size_t>(j)])) return j;
        }
        return i;
    }
    return -1;
}

std::string FrenchPhonology::addStress(const std::string& phonemes, Stress stress) {
    if (stress == Stress::none) return phonemes;
    const int index = lastVowelIndex(UnicodeText::scalars(phonemes));
    if (index < 0) return phonemes;
    return insertingMark(phonemes, stress == Stress::primary ? primaryMark : secondaryMark, index);
}

std::string FrenchPhonology::stripStress(const std::string& phonemes) {
    std::u32string s = UnicodeText::scalars(phonemes);
    std::erase_if(s, isMark);
    return UnicodeText::utf8(s);
}

bool FrenchPhonology::startsWithVowel(const std::string& phonemes) {
    for (char32_t c : UnicodeText::scalars(phonemes)) {
        if (isMark(c)) continue;
        return c == U'j' || c == U'w' || isVowel(c);
    }
    return false;
}

std::string FrenchPhonology::applyLiaison(const std::string& word, const std::string& phonemes) {
    const std::string w = UnicodeText::replacingOccurrences(word, "'", "");
    const auto chars = UnicodeText::characters(w);
    if (chars.empty()) return phonemes;
    char32_t z = 0;
    {
        const std::u32string s = UnicodeText::scalars(phonemes);
        for (auto it = s.rbegin(); it != s.rend(); ++it)
            if (!isMark(*it)) {
                z = *it;
                break;
            }
    }
    if (z == 0) return phonemes;
    const std::string& last = chars.back();

    if (last == "s" || last == "x" || last == "z") {
        if (z == U'z' || z == U's') {
            if (voicedFinalS().count(w)) return replacingLastCharacter(phonemes, "z");
            if (endsWith(w, "es")) return phonemes + "z";
            return phonemes;
        }
        if (sLiaisonWords().count(w)) return phonemes + "z";
        if (UnicodeText::contains("(is|us|és)$", w)) return phonemes;
        return phonemes + "z";
    }
    if (last == "n") {
        if (nasalLiaisonWords().count(w) && z == U'\u0303') return phonemes + "n";
        return phonemes;
    }
    if (last == "t" || last == "d") {
        if (endsWith(w, "ent") && isConsonant(z)) return phonemes + "t";
        if (z == U't' || z == U'd') return phonemes;
        if (tLiaisonWords().count(w)) return phonemes + "t";
        if (UnicodeText::contains("(ait|aient|eut|ont)$", w)) return phonemes + "t";
        return phonemes;
    }
    if (last == "f") {
        if (w == "neuf" && z == U'f') return replacingLastCharacter(phonemes, "v");
        return phonemes;
    }
    if (last == "p") {
        if ((w == "trop" || w == "beaucoup") && z != U'p') return phonemes + "p";
        return phonemes;
    }
    return phonemes;
}

bool FrenchPhonology::isSpelledAcronym(const std::string& word) {
    if (word != UnicodeText::uppercased(word)) return false;
    const std::string lower = UnicodeText::lowercased(word);
    if (word == lower) return false;
    const auto chars = UnicodeText::characters(word);
    if (chars.size() == 1) return letterNames().count(lower) && word != "A" && word != "Y";
    if (chars.size() < 2 || chars.size() > 5) return false;
    static const std::unordered_set<std::string> vowelCapitals{"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                                               "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    for (const auto& c : chars)
        if (vowelCapitals.count(c)) return false;
    return true;
}

std::string FrenchPhonology::spell(const std::string& loweredWord) {
    std::vector<std::string> names;
    for (const auto& c : UnicodeText::characters(loweredWord))
        if (auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i + 1 == names.size()) {
            out += addStress(names[i], Stress::primary);
        } else {
            const int index = lastVowelIndex(UnicodeText::scalars(names[i]));
            out += index < 0 ? names[i] : insertingMark(names[i], secondaryMark, index);
        }
    }
    return out;
}

}  // namespace vocalith
