// Lexicon lookup and the pronunciation of words the lexicon does not hold.
#include <array>
#include <optional>
#include <string_view>

#include "tts/luxtts/LuxTtsG2p.hpp"
#include "tts/luxtts/LuxTtsG2pSymbols.hpp"
#include "tts/luxtts/LuxTtsText.hpp"

namespace vocalith {

namespace {

using namespace luxtts_text;
using namespace luxtts_symbols;

// The name without its own stress, the mark before its first vowel (in front when it has none).
std::string letterNameWithStress(const std::string& name, std::string_view mark) {
    std::string bare = name;
    for (std::string_view m : kStressMarks) replaceAll(bare, m, "");
    std::size_t offset = 0;
    for (const std::string& ch : characters(bare)) {
        if (isVowel(ch)) return bare.substr(0, offset) + std::string(mark) + bare.substr(offset);
        offset += ch.size();
    }
    return std::string(mark) + bare;
}

// The plural or possessive ending after the last sound.
std::string suffixS(const std::string& pron) {
    const auto chars = characters(pron);
    if (chars.empty()) return pron;
    const std::string& last = chars.back();
    if (isSibilant(last)) return pron + "\u026Az";
    if (isVoiceless(last)) return pron + "s";
    return pron + "z";
}

// "iPhone" to "i", "Phone"; "HTMLParser" to "HTML", "Parser"; "ABC123" to "ABC", "123".
std::vector<std::string> camelParts(const std::string& word) {
    const std::vector<std::string> chars = characters(word);
    const auto lowerOrApostrophe = [&](std::size_t index) { return isLowerCharacter(chars[index]) || chars[index] == "'"; };
    std::vector<std::string> parts;
    std::string current;
    std::size_t position = 0;
    while (position < chars.size()) {
        if (isUpperCharacter(chars[position])) {
            std::size_t upperEnd = position;
            while (upperEnd < chars.size() && isUpperCharacter(chars[upperEnd])) ++upperEnd;
            if (upperEnd < chars.size() && lowerOrApostrophe(upperEnd)) {
                std::string head;
                for (std::size_t k = position; k + 1 < upperEnd; ++k) head += chars[k];
                if (!head.empty()) parts.push_back(std::move(head));
                current = chars[upperEnd - 1];
                position = upperEnd;
            } else {
                std::string runText;
                for (std::size_t k = position; k < upperEnd; ++k) runText += chars[k];
                parts.push_back(std::move(runText));
                position = upperEnd;
                continue;
            }
        } else {
            current += chars[position++];
        }
        while (position < chars.size() && lowerOrApostrophe(position)) current += chars[position++];
        parts.push_back(std::move(current));
        current.clear();
    }
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

}  // namespace

const LuxTtsG2p::Row* LuxTtsG2p::lookup(const std::string& word) const {
    const std::string w = withApostrophes(word);
    if (const auto it = entries_.find(w); it != entries_.end()) return &it->second;
    if (const auto it = entries_.find(lower(w)); it != entries_.end()) return &it->second;
    return nullptr;
}

std::optional<std::string> LuxTtsG2p::derivedPron(const std::string& word) const { return derivedPronAt(word, 0); }

std::optional<std::string> LuxTtsG2p::derivedPronAt(const std::string& word, int possessives) const {
    // The endings are matched in lower case, the base is looked up as written ("Paris's").
    const std::string w = withApostrophes(word);
    const std::string l = lower(w);
    const auto base = [&](std::size_t cut) { return w.substr(0, w.size() - cut); };
    const auto known = [&](const std::string& b) -> std::optional<std::string> {
        if (const Row* row = lookup(b)) return row->mid;
        return std::nullopt;
    };
    // The possessive of a word: its sound and the ending ("cat's", "bus's").
    if (endsWith(l, "'s") && w.size() > 2) {
        if (const auto b = known(base(2))) return suffixS(*b);
        if (possessives == maxPossessives) return std::nullopt;
        if (const auto b = derivedPronAt(base(2), possessives + 1)) return suffixS(*b);  // of a form itself derived
        return std::nullopt;
    }
    // The possessive of a word ending in s ("cats'", "James'") sounds as the word.
    if (endsWith(l, "s'") && w.size() > 2) {
        if (const auto b = known(base(1))) return b;
        if (possessives == maxPossessives) return std::nullopt;
        return derivedPronAt(base(1), possessives + 1);
    }
    if (!endsWith(l, "s") || w.size() < 2) return std::nullopt;
    // Plurals: "cats", "boxes" and "churches" (after a hissing sound), "cities".
    if (const auto b = known(base(1))) return suffixS(*b);
    if (endsWith(l, "ies") && w.size() > 3)
        if (const auto b = known(base(3) + (w[w.size() - 3] == 'I' ? "Y" : "y"))) return suffixS(*b);
    if (endsWith(l, "es") && w.size() > 2) {
        const std::string stem = l.substr(0, l.size() - 2);
        if (endsWith(stem, "s") || endsWith(stem, "x") || endsWith(stem, "z") || endsWith(stem, "ch") ||
            endsWith(stem, "sh"))
            if (const auto b = known(base(2))) return suffixS(*b);
    }
    return std::nullopt;
}

std::string LuxTtsG2p::oovPron(const std::string& word) const {
    if (auto derived = derivedPron(word)) return *derived;
    if (characters(word).size() > 1 && upper(word) == word && word.find('\'') == std::string::npos)
        return spellLetters(word);
    const std::vector<std::string> parts = camelParts(word);
    if (parts.size() < 2) return spellLetters(word);
    std::string out;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::string& part = parts[p];
        const auto chars = characters(part);
        std::string pron;
        if (chars.size() == 1 && isLetterCharacter(chars[0])) {
            const auto name = letters_.find(lower(part));
            pron = letterNameWithStress(name == letters_.end() ? std::string() : name->second, "\u02C8");
        } else if (const Row* row = lookup(part)) {
            pron = row->mid;
        } else {
            pron = oovPron(part);
        }
        if (p) out += ' ';
        out += pron;
    }
    return out;
}

std::string LuxTtsG2p::spellLetters(const std::string& word) const {
    std::vector<std::string> kept;
    for (const std::string& ch : characters(lower(word)))
        if (isLetterCharacter(ch)) kept.push_back(ch);
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto name = letters_.find(kept[i]);
        out += letterNameWithStress(name == letters_.end() ? std::string() : name->second,
                                    i + 1 == kept.size() ? "\u02C8" : "\u02CC");
    }
    return out;
}

}  // namespace vocalith
