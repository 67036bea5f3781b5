#include "tts/textfront/FrenchPhonology.hpp"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tts/kokoro/KokoroAneLexicon.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

using Stress = FrenchPhonology::Stress;
using Pronunciation = FrenchPhonology::Pronunciation;

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> p{{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                       {{"parce", "que"}, "paʁskˌə"},
                                       {{"est-ce", "que"}, "ɛs kə"},
                                       {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                       {{"etc"}, "ɛtseteʁˈa"}};
    return p;
}

const std::unordered_map<std::string, std::string>& elisionPrefixes() {
    static const std::unordered_map<std::string, std::string> m{
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},         {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"}};
    return m;
}

const std::unordered_map<std::string, std::string>& reducedClitics() {
    static const std::unordered_map<std::string, std::string> m{{"je", "ʒ"}, {"ce", "s"}};
    return m;
}

const std::unordered_set<std::string>& unstressedClitics() {
    static const std::unordered_set<std::string> s{"il", "ils", "on", "vous", "nous", "tu",  "le",
                                                   "la", "les", "en", "y",    "lui",  "leur"};
    return s;
}

const std::unordered_set<std::string>& secondaryWords() {
    static const std::unordered_set<std::string> s{
        "avec",    "aussi",  "plusieurs", "cela",   "ainsi",  "beaucoup", "après",   "plupart",   "quelques",
        "encore",  "soit",   "assez",     "parmi",  "toujours", "afin",   "presque", "alors",     "avant",
        "mieux",   "durant", "tandis",    "rien",   "depuis", "comment",  "quelque", "néanmoins", "jamais",
        "loin",    "autour", "toutefois", "lorsque", "puisque", "lui"};
    return s;
}

const std::unordered_map<std::string, std::string>& citationOverrides() {
    static const std::unordered_map<std::string, std::string> m{
        {"est", "ɛ"},  {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"}, {"six", "sis"}, {"dix", "dis"},
        {"fils", "fis"}, {"y", "i"},    {"os", "ɔs"},   {"ai", "e"},  {"es", "ɛ"},    {"as", "a"},
        {"eu", "y"},   {"eus", "y"},    {"eut", "y"},   {"août", "ut"}, {"ces", "se"}, {"pays", "pɛi"}};
    return m;
}

const std::unordered_set<std::string>& pauseMarks() {
    static const std::unordered_set<std::string> s{",", ".", "!", "?", ";", ":", "—", "…",
                                                   "(", ")", "«", "»", "\"", "“", "”"};
    return s;
}

const std::unordered_set<std::string>& unstressedWords() {
    static const std::unordered_set<std::string> s{
        "de",     "les",   "la",     "et",    "le",     "des",   "à",      "un",     "est",    "du",    "en",
        "une",    "que",   "qui",    "a",     "il",     "pour",  "dans",   "plus",   "sur",    "au",    "ce",
        "ou",     "se",    "qu",     "leur",  "aux",    "par",   "comme",  "mais",   "autres", "vous",  "ne",
        "tout",   "y",     "ils",    "on",    "leurs",  "peu",   "tous",   "son",    "elle",   "cette", "car",
        "ces",    "sa",    "autre",  "elles", "toute",  "ses",   "chaque", "sans",   "sous",   "nous",  "entre",
        "très",   "nos",   "dont",   "où",    "vos",    "tel",   "quand",  "lors",   "vers",   "eu",    "toutes",
        "tels",   "près",  "non",    "celles", "furent", "me",   "ceux",   "notre",  "quel",   "cet",   "telle",
        "quelle", "je",    "ni",     "mes",   "chez",   "ça",    "quant",  "dès",    "votre",  "faut",  "sommes",
        "l",      "d",     "j",      "m",     "n",      "s",     "t",      "c",      "jusqu",  "lorsqu", "puisqu",
        "te",     "tu",    "mon",    "ma",    "ton",    "ta",    "pas",    "contre"};
    return s;
}

std::vector<std::string> splitDroppingEmpty(const std::string& text, std::u32string_view separators) {
    std::vector<std::string> parts;
    std::u32string current;
    for (char32_t c : UnicodeText::scalars(text)) {
        if (separators.find(c) != std::u32string_view::npos) {
            if (!current.empty()) parts.push_back(UnicodeText::utf8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(UnicodeText::utf8(current));
    return parts;
}

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

struct Output {
    bool isWord;
    std::string text;
    bool spaceBefore;
};

std::string join(const std::vector<Output>& entries) {
    std::string result;
    bool pendingSpace = false;
    bool previousIsWord = false;
    for (const auto& e : entries) {
        if (e.text.empty()) {
            pendingSpace = pendingSpace || e.spaceBefore;
            continue;
        }
        const bool space = e.spaceBefore || pendingSpace;
        if (!result.empty() && (space || (e.isWord && previousIsWord))) result += ' ';
        result += e.text;
        previousIsWord = e.isWord;
        pendingSpace = false;
    }
    return result;
}

FrenchPhonology::WordPhonemes compound(const std::string& rest, const FrenchPhonology::Lookup& lookup) {
    const auto parts = splitDroppingEmpty(rest, U"-");
    std::vector<FrenchPhonology::WordPhonemes> read;
    read.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (i == 0) {
            read.push_back(FrenchPhonology::wordPhonemes(
                part, unstressedWords().count(part) ? Stress::none : Stress::primary, lookup));
        } else if (part == "t") {
            read.push_back({"t", false});
        } else if (auto it = reducedClitics().find(part); it != reducedClitics().end()) {
            read.push_back({it->second, false});
        } else if (unstressedClitics().count(part)) {
            read.push_back(FrenchPhonology::wordPhonemes(part, Stress::none, lookup));
        } else if (part == "moi" || part == "toi") {
            read.push_back(FrenchPhonology::wordPhonemes(part, Stress::secondary, lookup));
        } else {
            read.push_back(FrenchPhonology::wordPhonemes(part, Stress::primary, lookup));
        }
    }
    FrenchPhonology::WordPhonemes out;
    out.hAspire = read.empty() ? false : read.front().hAspire;
    for (std::size_t i = 0; i < read.size(); ++i) {
        std::string phonemes = read[i].phonemes;
        if (i + 1 < read.size() && !read[i + 1].hAspire && FrenchPhonology::startsWithVowel(read[i + 1].phonemes))
            phonemes = FrenchPhonology::applyLiaison(parts[i], phonemes);
        out.phonemes += phonemes;
    }
    return out;
}

}  // namespace

std::vector<FrenchPhonology::Token> FrenchPhonology::tokenize(const std::string& text) {
    const auto chars = UnicodeText::characters(text);
    std::vector<Token> tokens;
    bool space = false;
    std::size_t i = 0;
    const auto letterAt = [&](std::size_t k) { return k < chars.size() && UnicodeText::isLetter(chars[k]); };
    while (i < chars.size()) {
        const std::string& c = chars[i];
        if (UnicodeText::isWhitespace(c)) {
            while (i < chars.size() && UnicodeText::isWhitespace(chars[i])) ++i;
            space = true;
            continue;
        }
        if (UnicodeText::isLetter(c)) {
            std::string word;
            while (letterAt(i)) word += chars[i++];
            while (i < chars.size() && (chars[i] == "'" || chars[i] == "-") && letterAt(i + 1)) {
                word += chars[i++];
                while (letterAt(i)) word += chars[i++];
            }
            if (i < chars.size() && chars[i] == "'") word += chars[i++];
            tokens.push_back({std::move(word), true, space});
            space = false;
            continue;
        }
        if (UnicodeText::isNumeric(c) || c == "_") {
            ++i;
            continue;
        }
        tokens.push_back({c, false, space});
        space = false;
        ++i;
    }
    return tokens;
}

std::optional<Pronunciation> FrenchPhonology::lookup(const std::string& word, const KokoroAneLexicon& lexicon) {
    if (auto it = citationOverrides().find(word); it != citationOverrides().end())
        return Pronunciation::fromIpa(it->second);
    const std::string lowered = UnicodeText::lowercased(word);
    const bool hAspire = lexicon.hAspireWords.count(lowered) > 0;
    if (auto it = lexicon.caseSensitive.find(word); it != lexicon.caseSensitive.end())
        return Pronunciation::fromLexicon(it->second, hAspire);
    if (auto it = lexicon.lower.find(lowered); it != lexicon.lower.end())
        return Pronunciation::fromLexicon(it->second, hAspire);
    return std::nullopt;
}

FrenchPhonology::WordPhonemes FrenchPhonology::wordPhonemes(const std::string& word, Stress stress,
                                                             const Lookup& lookup) {
    if (const auto p = lookup(word)) {
        if (p->kind == Pronunciation::Kind::lexicon) {
            if (stress == Stress::primary && p->phonemes.find("ˈ") != std::string::npos) return {p->phonemes, p->hAspire};
            return {addStress(stripStress(p->phonemes), stress), p->hAspire};
        }
        const bool hAspire = p->phonemes.rfind("ʼ", 0) == 0;
        return {addStress(mapToEspeak(p->phonemes, word), stress), hAspire};
    }
    if (word.find('-') != std::string::npos || word.find('\'') != std::string::npos) {
        std::string joined;
        for (const auto& piece : splitDroppingEmpty(word, U"-'")) joined += wordPhonemes(piece, Stress::none, lookup).phonemes;
        return {addStress(joined, stress), false};
    }
    return {};
}

namespace {

using Token = FrenchPhonology::Token;
using Stress = FrenchPhonology::Stress;

// A fixed phrase starting at token i, as one item, and the number of tokens it takes.
std::optional<std::pair<Item, std::size_t>> phraseAt(const std::vector<Token>& tokens, std::size_t i) {
    for (const auto& phrase : phrases()) {
        const std::size_t n = phrase.words.size();
        if (tokens.size() - i < n) continue;
        bool all = true;
        for (std::size_t k = 0; k < n && all; ++k)
            all = tokens[i + k].isWord && UnicodeText::lowercased(tokens[i + k].text) == phrase.words[k];
        if (!all) continue;
        return std::pair{Item{true, phrase.phonemes, UnicodeText::lowercased(tokens[i + n - 1].text), false,
                              tokens[i].spaceBefore},
                         n};
    }
    return std::nullopt;
}

// Word token i: spelled when an acronym, else an elided prefix and the rest with its stress.
Item wordItem(const std::vector<Token>& tokens, std::size_t i, const FrenchPhonology::LexiconPredicate& isLexiconEntry,
              const FrenchPhonology::Lookup& lookup) {
    const Token& token = tokens[i];
    std::string w = UnicodeText::lowercased(token.text);
    const bool endedWithApostrophe = !w.empty() && w.back() == '\'';
    while (!w.empty() && w.back() == '\'') w.pop_back();

    if (FrenchPhonology::isSpelledAcronym(token.text)) return {true, FrenchPhonology::spell(w), w, false, token.spaceBefore};

    std::string prefix;
    std::string rest = w;
    if (endedWithApostrophe && elisionPrefixes().count(w)) {
        prefix = elisionPrefixes().at(w);
        rest.clear();
    } else if (w.find('\'') != std::string::npos && !isLexiconEntry(w)) {
        const auto cut = w.find('\'');
        const std::string before = w.substr(0, cut);
        if (auto it = elisionPrefixes().find(before); it != elisionPrefixes().end()) {
            prefix = it->second;
            rest = w.substr(cut + 1);
        }
    }

    Stress level = unstressedWords().count(rest)  ? Stress::none
                   : secondaryWords().count(rest) ? Stress::secondary
                                                  : Stress::primary;
    if (level != Stress::primary) {
        const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
        if (pauseMarks().count(next)) level = Stress::primary;
    }

    FrenchPhonology::WordPhonemes body;
    if (rest.find('-') != std::string::npos && level == Stress::primary) {
        body = compound(rest, lookup);
    } else if (!rest.empty()) {
        body = FrenchPhonology::wordPhonemes(rest, level, lookup);
    }
    std::string phonemes = prefix.empty() ? body.phonemes : FrenchPhonology::mapToEspeak(prefix, "") + body.phonemes;
    return {true, std::move(phonemes), rest, body.hAspire, token.spaceBefore};
}

// The items joined, each word linked to a next word that starts with a vowel and allows it.
std::string joinedWithLiaisons(std::vector<Item>& items) {
    std::vector<Output> output;
    output.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.isWord && i + 1 < items.size()) {
            const Item& next = items[i + 1];
            if (next.isWord && !next.hAspire && FrenchPhonology::startsWithVowel(next.phonemes))
                item.phonemes = FrenchPhonology::applyLiaison(item.word, item.phonemes);
        }
        output.push_back({item.isWord, item.phonemes, item.spaceBefore});
    }
    return join(output);
}

}  // namespace

std::string FrenchPhonology::phonemize(const std::string& text, const LexiconPredicate& isLexiconEntry,
                                       const Lookup& lookup) {
    const auto tokens = tokenize(UnicodeText::nfcReplacing(text, {{"’", "'"}, {"«", "“"}, {"»", "”"}}));

    std::vector<Item> items;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
        } else if (auto phrase = phraseAt(tokens, i)) {
            items.push_back(std::move(phrase->first));
            i += phrase->second - 1;
        } else {
            items.push_back(wordItem(tokens, i, isLexiconEntry, lookup));
        }
    }
    return joinedWithLiaisons(items);
}

}  // namespace vocalith
