#include "tts/textfront/SpanishG2P.hpp"

#include <unordered_map>
#include <unordered_set>

#include "tavro/Trim.hpp"
#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/textfront/TextFrontText.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

using SpanishStress = SpanishG2P::Stress;
using Kind = SpanishG2P::SegmentKind;
using Segment = SpanishG2P::Segment;
using Syllable = SpanishG2P::Syllable;

using StringSet = std::unordered_set<std::string>;

const StringSet& spanishUnstressedWords() {
    static const StringSet s{"de", "la",  "el",  "en",    "que", "y",   "los", "a",  "las", "se",  "del", "con",
                             "su", "por", "o",   "al",    "sus", "si",  "lo",  "le", "sin", "tras", "e",  "quien",
                             "u",  "nos", "mis", "me",    "te",  "mi",  "tu",  "tus", "les", "os"};
    return s;
}

const StringSet& spanishSecondaryWords() {
    static const StringSet s{"para",     "como",   "entre",    "pero",    "cuando",  "sobre",   "desde",
                             "hacia",    "hasta",  "quienes",  "bajo",    "aunque",  "donde",   "mientras",
                             "porque",   "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
    return s;
}

const std::unordered_map<std::string, std::string>& fallingDiphthongs() {
    static const std::unordered_map<std::string, std::string> m{{"ai", "I"},  {"au", "W"},  {"ei", "A"}, {"oi", "oɪ"},
                                                                {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return m;
}

const StringSet& onsetClusters() {
    static const StringSet s{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ", "pl", "bl", "kl", "ɡl", "fl", "tl"};
    return s;
}

const StringSet& spanishPauseMarks() {
    static const StringSet s{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return s;
}

const StringSet& attachLeft() {
    static const StringSet s{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return s;
}

const StringSet& attachRight() {
    static const StringSet s{"¿", "¡", "(", "«", "“"};
    return s;
}

const StringSet& vowelLetters() {
    static const StringSet s{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
    return s;
}

const StringSet& spanishLetters() {
    static const StringSet s = [] {
        StringSet out;
        for (char c = 'a'; c <= 'z'; ++c) out.insert(std::string(1, c));
        for (const char* c : {"á", "é", "í", "ó", "ú", "ü", "ñ"}) out.insert(c);
        return out;
    }();
    return s;
}

const std::unordered_map<std::string, std::string>& spanishLetterNames() {
    static const std::unordered_map<std::string, std::string> m{
        {"a", "a"},    {"b", "be"},   {"c", "ce"},  {"d", "de"},   {"e", "e"},   {"f", "efe"}, {"g", "ge"},
        {"h", "ache"}, {"i", "i"},    {"j", "jota"}, {"k", "ka"},  {"l", "ele"}, {"m", "eme"}, {"n", "ene"},
        {"ñ", "eñe"},  {"o", "o"},    {"p", "pe"},  {"q", "cu"},   {"r", "ere"}, {"s", "ese"}, {"t", "te"},
        {"u", "u"},    {"v", "uve"},  {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
    return m;
}

bool isNasal(char32_t c) { return c == U'm' || c == U'n' || c == U'ɲ' || c == U'ŋ'; }

bool isVocalic(char32_t c) {
    static constexpr std::u32string_view v = U"aeiouɛIAWOɪʊ";
    return v.find(c) != std::u32string_view::npos;
}

bool isSpanishStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

using textfront::endsWith;

enum class ItemKind { word, acronym, punctuation };

struct SpanishItem {
    ItemKind kind;
    std::string text;
    SpanishStress stress;
};

struct SpanishOutput {
    bool isWord;
    std::string text;
};

std::string joinSpanishOutput(const std::vector<SpanishOutput>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (e.isWord) {
            out += e.text + " ";
        } else if (attachLeft().count(e.text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += e.text + " ";
        } else if (attachRight().count(e.text)) {
            out += e.text;
        } else {
            out += e.text + " ";
        }
    }
    return std::string(tavro::trimmedAscii(out, " \t"));
}

// The rendered nucleus, split where the stress mark goes.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments,
                                            bool* diphthong = nullptr) {
    const auto rendered = [&](std::size_t index) {
        const Segment& segment = segments[index];
        if (segment.kind == Kind::glide) return std::string(segment.phone == "i" ? "j" : "w");
        return segment.phone;
    };
    const auto& members = syllable.nucleus;
    if (diphthong) *diphthong = false;
    if (members.size() >= 2) {
        const Segment& vowel = segments[members[members.size() - 2]];
        const Segment& glide = segments[members.back()];
        const auto it = fallingDiphthongs().find(vowel.phone + glide.phone);
        if (glide.kind == Kind::glide && vowel.kind == Kind::vowel && it != fallingDiphthongs().end()) {
            std::string before;
            for (std::size_t k = 0; k + 2 < members.size(); ++k) before += rendered(members[k]);
            if (diphthong) *diphthong = true;
            return {before, it->second};
        }
    }
    std::size_t split = members.size() - 1;
    for (std::size_t k = 0; k < members.size(); ++k)
        if (segments[members[k]].kind == Kind::vowel) {
            split = k;
            break;
        }
    std::string first, second;
    for (std::size_t k = 0; k < members.size(); ++k) (k < split ? first : second) += rendered(members[k]);
    return {first, second};
}

std::size_t stressedSyllable(const std::string& word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    for (std::size_t k = 0; k < syllables.size(); ++k)
        for (std::size_t index : syllables[k].nucleus)
            if (segments[index].accented) return k;
    if (syllables.size() == 1) return 0;
    const auto chars = UnicodeText::characters(word);
    static const StringSet penultimateEndings{"a", "e", "i", "o", "u", "n", "s"};
    if (!chars.empty() && penultimateEndings.count(chars.back())) return syllables.size() - 2;
    return syllables.size() - 1;
}

// A letter of a word as the letter-to-sound rules read it: with those after it and where it stands.
struct LetterAt {
    const std::vector<std::string>& letters;
    std::size_t at;

    const std::string& here() const { return letters[at]; }
    std::string after(std::size_t count = 1) const {
        return at + count < letters.size() ? letters[at + count] : std::string();
    }
    bool first() const { return at == 0; }
    bool last() const { return at + 1 == letters.size(); }
};

bool isFrontVowel(const std::string& letter) {
    return letter == "e" || letter == "i" || letter == "é" || letter == "í";
}

void addConsonant(std::vector<Segment>& out, std::string phone) {
    out.push_back({std::move(phone), Kind::consonant, false});
}

// a, e, o, accented or not; i, u, ü as glides, í, ú as accented vowels. False for any other letter.
bool segmentVowel(const std::string& letter, std::vector<Segment>& out) {
    if (letter == "a" || letter == "e" || letter == "o") {
        out.push_back({letter, Kind::vowel, false});
    } else if (letter == "á" || letter == "é" || letter == "ó") {
        out.push_back({letter == "á" ? "a" : letter == "é" ? "e" : "o", Kind::vowel, true});
    } else if (letter == "i" || letter == "u" || letter == "ü") {
        out.push_back({letter == "i" ? "i" : "u", Kind::glide, false});
    } else if (letter == "í" || letter == "ú") {
        out.push_back({letter == "í" ? "i" : "u", Kind::vowel, true});
    } else {
        return false;
    }
    return true;
}

// y: a consonant before a vowel; at the end after u (muy) the u is the vowel and y a closing j;
// elsewhere a glide.
void segmentY(const LetterAt& letter, std::vector<Segment>& out) {
    if (vowelLetters().count(letter.after())) {
        addConsonant(out, "ʝ");
    } else if (letter.last() && !out.empty() && out.back().phone == "u") {
        out.back().kind = Kind::vowel;
        addConsonant(out, "j");
    } else {
        out.push_back({"i", Kind::glide, false});
    }
}

// c, q and g, read by what follows them; gives how many letters after this one they take too.
std::size_t segmentVelar(const LetterAt& letter, std::vector<Segment>& out) {
    const std::string next = letter.after();
    if (letter.here() == "c") {
        if (next == "h") {
            addConsonant(out, "ʧ");
            return 1;
        }
        addConsonant(out, isFrontVowel(next) ? "θ" : "k");
        return 0;
    }
    if (letter.here() == "q") {
        addConsonant(out, "k");
        return next == "u" ? 1 : 0;
    }
    if (letter.last() && !out.empty() && out.back().phone == "n") {
        out.back().phone = "ŋ";
    } else if (isFrontVowel(next)) {
        addConsonant(out, "x");
    } else if (next == "u" && isFrontVowel(letter.after(2))) {
        addConsonant(out, "ɡ");
        return 1;
    } else {
        addConsonant(out, "ɡ");
    }
    return 0;
}

// Every other letter, a consonant; gives how many letters after this one it takes too (ll, rr).
std::size_t segmentConsonant(const LetterAt& letter, std::vector<Segment>& out) {
    const std::string& here = letter.here();
    if (here == "c" || here == "q" || here == "g") return segmentVelar(letter, out);
    if (here == "l" || here == "r") {
        if (letter.after() == here) {
            addConsonant(out, here == "l" ? "ʎ" : "r");
            return 1;
        }
        if (here == "l") {
            addConsonant(out, "l");
            return 0;
        }
        const bool strong = letter.first() || (!out.empty() && (out.back().phone == "n" || out.back().phone == "l" ||
                                                                 out.back().phone == "s"));
        addConsonant(out, strong ? "r" : "ɾ");
        return 0;
    }
    if (here == "h") {
        if (!letter.first() && !letter.last()) addConsonant(out, "");
        return 0;
    }
    if (here == "x") {
        addConsonant(out, "k");
        addConsonant(out, "s");
        return 0;
    }
    static const std::unordered_map<std::string, std::string> kOneToOne{
        {"j", "x"}, {"ñ", "ɲ"}, {"v", "b"}, {"z", "θ"}};
    const auto it = kOneToOne.find(here);
    addConsonant(out, it != kOneToOne.end() ? it->second : here);
    return 0;
}

std::u32string firstPhone(const std::string& plain) {
    const auto s = UnicodeText::scalars(plain);
    return s.empty() ? std::u32string{} : std::u32string(1, s.front());
}

}  // namespace

std::vector<SpanishG2P::Token> SpanishG2P::tokenize(const std::string& text) {
    std::vector<Token> tokens;
    std::string word;
    for (const auto& c : UnicodeText::characters(text)) {
        if (UnicodeText::isLetter(c)) {
            word += c;
            continue;
        }
        if (!word.empty()) tokens.push_back({std::move(word), true});
        word.clear();
        if (UnicodeText::isWhitespace(c) || UnicodeText::isNumeric(c) || c == "_") continue;
        tokens.push_back({c, false});
    }
    if (!word.empty()) tokens.push_back({std::move(word), true});
    return tokens;
}

bool SpanishG2P::isAcronym(const std::string& word) {
    if (word != UnicodeText::uppercased(word)) return false;
    const std::string lower = UnicodeText::lowercased(word);
    if (word == lower) return false;
    const auto chars = UnicodeText::characters(lower);
    for (const auto& c : chars)
        if (!spanishLetterNames().count(c)) return false;
    if (chars.size() == 1) {
        static const StringSet vowels{"a", "e", "i", "o", "u", "y"};
        return !vowels.count(chars[0]);
    }
    if (chars.size() < 2 || chars.size() > 5) return false;
    for (const auto& c : chars)
        if (vowelLetters().count(c) || c == "y") return false;
    return true;
}

std::string SpanishG2P::spell(const std::string& word) {
    std::vector<std::string> names;
    for (const auto& c : UnicodeText::characters(UnicodeText::lowercased(word)))
        if (auto it = spanishLetterNames().find(c); it != spanishLetterNames().end())
            names.push_back(phonemizeWord(it->second, Stress::primary));
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += i + 1 < names.size() ? UnicodeText::replacingOccurrences(names[i], "ˈ", "ˌ") : names[i];
    return out;
}

std::string SpanishG2P::foldForeign(const std::string& word) {
    std::string out;
    for (const auto& c : UnicodeText::characters(word)) {
        if (spanishLetters().count(c)) {
            out += c;
            continue;
        }
        std::u32string base;
        for (char32_t s : UnicodeText::scalars(UnicodeText::nfd(c)))
            if (!UnicodeText::isDiacritic(s)) base.push_back(s);
        if (base.empty()) continue;
        bool spanish = true;
        for (char32_t s : base) spanish = spanish && spanishLetters().count(UnicodeText::utf8(s));
        if (spanish) out += UnicodeText::utf8(base);
    }
    return out;
}

std::vector<Segment> SpanishG2P::segment(const std::string& foldedWord) {
    const auto letters = UnicodeText::characters(foldedWord);
    std::vector<Segment> out;
    for (std::size_t at = 0; at < letters.size(); ++at) {
        const LetterAt letter{letters, at};
        if (segmentVowel(letter.here(), out)) continue;
        if (letter.here() == "y") {
            segmentY(letter, out);
            continue;
        }
        at += segmentConsonant(letter, out);
    }
    return out;
}

std::optional<std::vector<Syllable>> SpanishG2P::syllabify(std::vector<Segment>& segments) {
    const std::size_t count = segments.size();
    const auto isConsonant = [&](std::size_t k) { return k < count && segments[k].kind == Kind::consonant; };
    if (count == 0) return std::nullopt;
    if (segments[0].kind == Kind::glide && (count == 1 || isConsonant(1))) segments[0].kind = Kind::vowel;
    for (std::size_t k = 1; k < count; ++k) {
        if (segments[k].kind != Kind::glide) continue;
        if ((isConsonant(k - 1) && isConsonant(k + 1)) || (k + 1 == count && isConsonant(k - 1))) {
            segments[k].kind = Kind::vowel;
        }
    }
    for (std::size_t k = 1; k + 1 < count; ++k) {
        if (segments[k].kind != Kind::glide || segments[k + 1].kind != Kind::vowel) continue;
        const std::string& liquid = segments[k - 1].phone;
        if (liquid != "l" && liquid != "r" && liquid != "ɾ") continue;
        if (k - 1 == 0 || isConsonant(k - 2) || liquid == "r") segments[k].kind = Kind::vowel;
    }
    for (std::size_t k = 1; k < count; ++k)
        if (segments[k].kind == Kind::glide && segments[k - 1].kind == Kind::glide) segments[k].kind = Kind::vowel;

    // Nuclei: runs of vowels and glides holding at most one vowel each.
    std::vector<std::vector<std::size_t>> nuclei;
    bool inRun = false, runHasVowel = false;
    for (std::size_t k = 0; k < count; ++k) {
        if (segments[k].kind == Kind::consonant) {
            inRun = false;
            continue;
        }
        const bool vowel = segments[k].kind == Kind::vowel;
        if (!inRun || (vowel && runHasVowel)) {
            nuclei.push_back({});
            runHasVowel = false;
            inRun = true;
        }
        nuclei.back().push_back(k);
        runHasVowel = runHasVowel || vowel;
    }
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables(nuclei.size());
    for (std::size_t k = 0; k < nuclei.size(); ++k) syllables[k].nucleus = nuclei[k];
    for (std::size_t k = 0; k < nuclei.front().front(); ++k) syllables.front().onset.push_back(k);
    for (std::size_t k = 0; k + 1 < nuclei.size(); ++k) {
        std::vector<std::size_t> between;
        for (std::size_t j = nuclei[k].back() + 1; j < nuclei[k + 1].front(); ++j) between.push_back(j);
        std::size_t onsetCount = between.size() <= 1 ? between.size() : 1;
        if (between.size() >= 2 &&
            onsetClusters().count(segments[between[between.size() - 2]].phone + segments[between.back()].phone))
            onsetCount = 2;
        const std::size_t codaCount = between.size() - onsetCount;
        for (std::size_t j = 0; j < between.size(); ++j)
            (j < codaCount ? syllables[k].coda : syllables[k + 1].onset).push_back(between[j]);
    }
    for (std::size_t k = nuclei.back().back() + 1; k < count; ++k) syllables.back().coda.push_back(k);
    return syllables;
}

std::string SpanishG2P::phonemizeWord(const std::string& word, Stress stress) {
    // An adverb in -mente is its stem read on its own and the ending ("dementemente" has two); past a
    // few endings the rest is read by rule, so that a word of many is not read again per ending.
    constexpr int maxAdverbEndings = 8;
    std::string lowered = UnicodeText::lowercased(UnicodeText::nfc(word));
    std::string endings;
    for (int n = 0; n < maxAdverbEndings && stress == Stress::primary && UnicodeText::characters(lowered).size() >= 7 &&
                    endsWith(lowered, "mente");
         ++n) {
        lowered = UnicodeText::lowercased(UnicodeText::nfc(lowered.substr(0, lowered.size() - 5)));
        endings += "mˈente";
    }

    auto segments = segment(foldForeign(lowered));
    const auto syllables = syllabify(segments);
    if (!syllables) {
        std::string out;
        for (const auto& piece : segments) out += piece.phone;
        return out + endings;
    }
    const std::size_t stressed = stressedSyllable(lowered, segments, *syllables);
    std::string out;
    for (std::size_t k = 0; k < syllables->size(); ++k) {
        const Syllable& syllable = (*syllables)[k];
        for (std::size_t index : syllable.onset) out += segments[index].phone;
        bool diphthong = false;
        auto [first, second] = nucleus(syllable, segments, &diphthong);
        std::string mark;
        if (k == stressed) {
            mark = stress == Stress::primary ? "ˈ" : stress == Stress::secondary ? "ˌ" : "";
            // Open e before n in a closed or followed stressed syllable (tienda).
            if (stress == Stress::primary && !diphthong && second.rfind("e", 0) == 0 && !syllable.coda.empty() &&
                segments[syllable.coda.front()].phone == "n") {
                const bool nextHasOnset = k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty();
                if (syllable.coda.size() >= 2 || nextHasOnset) second.replace(0, 1, "ɛ");
            }
        } else if (stress == Stress::primary && k % 2 == 0 && k + 1 < stressed) {
            mark = "ˌ";
        }
        out += first + mark + second;
        for (std::size_t index : syllable.coda) out += segments[index].phone;
    }
    return out + endings;
}

std::string SpanishG2P::applyAllophones(const std::string& phonemes, const std::optional<std::string>& previousPhone,
                                        bool firstPhoneOnly) {
    const std::u32string scalars = UnicodeText::scalars(phonemes);
    std::optional<char32_t> previous;
    if (previousPhone) {
        const auto previousScalars = UnicodeText::scalars(*previousPhone);
        if (!previousScalars.empty()) previous = previousScalars.back();
    }
    std::u32string out;
    bool examined = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t phone = scalars[i];
        if (isSpanishStressMark(phone)) {
            out.push_back(phone);
            continue;
        }
        if (firstPhoneOnly && examined) {
            out.push_back(phone);
            continue;
        }
        examined = true;
        std::optional<char32_t> next;
        for (std::size_t after = i + 1; after < scalars.size(); ++after)
            if (!isSpanishStressMark(scalars[after])) {
                next = scalars[after];
                break;
            }
        const bool afterPauseOrNasal = !previous || isNasal(*previous);
        const auto lenites = [&] {
            return next && (isVocalic(*next) || *next == U'ɾ' || *next == U'l' || *next == U'w' || *next == U'j' ||
                            *next == U'r') &&
                   !afterPauseOrNasal;
        };
        if (phone == U'b') {
            out.push_back(afterPauseOrNasal || next == U't' ? U'b' : U'β');
        } else if (phone == U'd') {
            out.push_back(lenites() ? U'ð' : U'd');
        } else if (phone == U'ɡ') {
            out.push_back(lenites() ? U'ɣ' : U'ɡ');
        } else if (phone == U'n' && next) {
            out.push_back(*next == U'b' || *next == U'p' || *next == U'f'  ? U'm'
                          : *next == U'ɡ' || *next == U'x'                 ? U'ŋ'
                                                                           : U'n');
        } else if (phone == U'p' && next == U't') {
            out += U"pː";
        } else {
            out.push_back(phone);
        }
        previous = out.back();
    }
    return UnicodeText::utf8(out);
}

std::string SpanishG2P::stripStress(const std::string& phonemes) {
    std::u32string s = UnicodeText::scalars(phonemes);
    std::erase_if(s, isSpanishStressMark);
    return UnicodeText::utf8(s);
}

std::string SpanishG2P::phonemize(const std::string& text, const KokoroAneLexicon& lexicon) {
    const auto tokens = tokenize(UnicodeText::nfcReplacing(text, {{"«", "“"}, {"»", "”"}, {"'", " "}}));

    std::vector<SpanishItem> items;
    items.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::none});
            continue;
        }
        const std::string lowered = UnicodeText::lowercased(token.text);
        Stress stress = spanishUnstressedWords().count(lowered)  ? Stress::none
                        : spanishSecondaryWords().count(lowered) ? Stress::secondary
                                                                 : Stress::primary;
        if (stress != Stress::primary && spanishPauseMarks().count(i + 1 < tokens.size() ? tokens[i + 1].text : "."))
            stress = Stress::primary;
        items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, lowered, stress});
    }

    std::optional<std::string> previous;
    std::vector<SpanishOutput> output;
    for (const SpanishItem& item : items) {
        if (item.kind == ItemKind::punctuation) {
            output.push_back({false, item.text});
            if (spanishPauseMarks().count(item.text)) previous.reset();
            continue;
        }
        std::string phonemes;
        bool firstOnly = false;
        if (item.kind == ItemKind::acronym) {
            phonemes = spell(item.text);
        } else if (item.stress != Stress::primary) {
            phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
        } else if (auto it = lexicon.caseSensitive.find(item.text); it != lexicon.caseSensitive.end()) {
            phonemes = it->second;
            firstOnly = true;
        } else if (auto it2 = lexicon.lower.find(item.text); it2 != lexicon.lower.end()) {
            phonemes = it2->second;
            firstOnly = true;
        } else {
            phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, Stress::primary);
        }
        const std::string word = applyAllophones(phonemes, previous, firstOnly);
        const std::string plain = stripStress(word);
        const std::u32string first = firstPhone(plain);
        if (previous && !output.empty() && output.back().isWord && !first.empty()) {
            std::string& last = output.back().text;
            const char32_t sound = first[0];
            if (endsWith(last, "n") && (sound == U'p' || sound == U'b')) {
                last.back() = 'm';
            } else if (endsWith(last, "n") && (sound == U'ɡ' || sound == U'x')) {
                last.pop_back();
                last += "ŋ";
            } else if (endsWith(last, "d") && std::u32string_view(U"aeiou").find(sound) != std::u32string_view::npos) {
                last.pop_back();
                last += "ð";
            }
        }
        output.push_back({true, word});
        if (!plain.empty()) previous = UnicodeText::utf8(UnicodeText::scalars(plain).back());
    }
    return joinSpanishOutput(output);
}

}  // namespace vocalith
