#include "tts/kokoro/KokoroAneEnglishPhonemizer.hpp"

#include "runtime/AppLogger.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/textfront/EnglishInitialisms.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator = "") {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isLetterOrNumber(const std::string& character) {
    return UnicodeText::isLetter(character) || UnicodeText::isNumeric(character);
}

std::string normalizeApostrophes(const std::string& text) {
    std::string out = UnicodeText::replacingOccurrences(text, "\u2019", "'");
    out = UnicodeText::replacingOccurrences(out, "\u2018", "'");
    return UnicodeText::replacingOccurrences(out, "\u02BC", "'");
}

// 'cause, 'em, 'til, 'tis, 'twas and 'twere keep their apostrophe.
bool startsKnownLeadingApostropheWord(const std::vector<std::string>& chars, std::size_t at) {
    std::string run;
    for (std::size_t k = at + 1; k < chars.size() && UnicodeText::isLetter(chars[k]); ++k) run += chars[k];
    if (run.empty()) return false;
    static const std::unordered_set<std::string> words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return words.count("'" + UnicodeText::lowercased(run)) > 0;
}

// Where the characters of a word's last bytes begin: only its end is split into characters, so
// that a word of many "'s" costs what its length does at every ending, not a split of it whole.
std::size_t tailStart(const std::string& word) {
    constexpr std::size_t kTailBytes = 64;
    std::size_t from = word.size() > kTailBytes ? word.size() - kTailBytes : 0;
    while (from > 0 && (static_cast<unsigned char>(word[from]) & 0xC0) == 0x80) ++from;  // a character's start
    return from;
}

// The characters of the word's end, and where they begin; the whole word when its end is one
// character longer than the tail (a cluster of dozens of marks).
std::pair<std::size_t, std::vector<std::string>> lastCharacters(const std::string& word) {
    const std::size_t from = tailStart(word);
    auto chars = UnicodeText::characters(word.substr(from));
    if (from > 0 && chars.size() <= 2) return {0, UnicodeText::characters(word)};
    return {from, std::move(chars)};
}

// More than two characters, read from the word's end.
bool longerThanTwoCharacters(const std::string& word) {
    const auto [from, chars] = lastCharacters(word);
    return from > 0 || chars.size() > 2;
}

// The word without its last two characters, when that is a usable possessive base.
std::optional<std::string> possessiveBase(const std::string& word) {
    auto [from, chars] = lastCharacters(word);
    if (chars.size() < 2) return std::nullopt;
    chars.resize(chars.size() - 2);
    std::string base = word.substr(0, from) + joined(chars);
    if (base.empty() || base.back() == '\'') return std::nullopt;
    return base;
}

// A possessive's base with its lower case and lexicon key: the word's without the ending, unless a
// capital sigma's lower case depends on what follows it, when they are made again. `lowered` ends
// in "'s".
struct BaseForms {
    std::string word, lowered, key;
};
std::optional<BaseForms> possessiveBaseForms(const std::string& word, const std::string& lowered,
                                             const std::string& key) {
    auto base = possessiveBase(word);
    if (!base) return std::nullopt;
    if (word.find("\u03A3") == std::string::npos && endsWith(key, "'s"))
        return BaseForms{std::move(*base), lowered.substr(0, lowered.size() - 2), key.substr(0, key.size() - 2)};
    std::string baseLowered = UnicodeText::lowercased(*base);
    std::string baseKey = UnicodeText::lexiconKeyOfLowercase(baseLowered);
    return BaseForms{std::move(*base), std::move(baseLowered), std::move(baseKey)};
}

}  // namespace

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(const std::string& text) {
    const auto chars = UnicodeText::characters(text);
    std::vector<std::string> tokens;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if (UnicodeText::isWhitespace(c)) {
            flush();
        } else if (c == "'") {
            const bool insideWord = i + 1 < chars.size() && isLetterOrNumber(chars[i + 1]);
            if (!current.empty() && insideWord) {
                current += c;
            } else if (current.empty()) {
                if (startsKnownLeadingApostropheWord(chars, i)) {
                    current += c;
                } else {
                    tokens.push_back(c);
                }
            } else {
                flush();
                tokens.push_back(c);
            }
        } else if (isLetterOrNumber(c) || c == "-") {
            current += c;
        } else {
            flush();
            tokens.push_back(c);
        }
    }
    flush();
    return tokens;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(const std::string& word) { return UnicodeText::lexiconKey(word); }

std::string KokoroAneEnglishPhonemizer::clitic(const std::string& phonemes) {
    const auto scalars = UnicodeText::scalars(phonemes);
    if (scalars.empty()) return "z";
    const char32_t last = scalars.back();
    if (std::u32string_view(U"ptkfθ").find(last) != std::u32string_view::npos) return "s";
    if (std::u32string_view(U"szʃʒʧʤ").find(last) != std::u32string_view::npos) return "ᵻz";
    return "z";
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    const std::string lowered = UnicodeText::lowercased(word);
    return lookupMisakiWord(word, lowered, UnicodeText::lexiconKeyOfLowercase(lowered));
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(const std::string& word,
                                                                        const std::string& lowered,
                                                                        const std::string& key) const {
    const std::pair<const WordMap*, const std::string*> attempts[] = {{&caseSensitiveWordToPhonemes, &word},
                                                                      {&caseSensitiveWordToPhonemes, &key},
                                                                      {&wordToPhonemes, &lowered},
                                                                      {&wordToPhonemes, &key}};
    for (const auto& [map, name] : attempts) {
        const auto it = map->find(*name);
        if (it == map->end()) continue;
        if (it->second.empty()) return std::nullopt;
        return joined(it->second);
    }
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    const auto chars = UnicodeText::characters(word);
    if (chars.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const auto& c : chars) {
        const auto it = caseSensitiveWordToPhonemes.find(c);
        if (it == caseSensitiveWordToPhonemes.end() || it->second.empty()) return std::nullopt;
        letters.push_back(joined(it->second));
    }
    return joined(letters, " ");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered,
                                                                                      const std::string& key) const {
    if (word.find('-') == std::string::npos || !endsWith(lowered, "'s")) return std::nullopt;
    const auto base = possessiveBaseForms(word, lowered, key);
    if (!base) return std::nullopt;
    std::optional<std::string> phonemes;
    if (auto it = customLexicon.find(base->word); it != customLexicon.end()) {
        phonemes = it->second;
    } else if (auto it2 = customLexicon.find(base->key); it2 != customLexicon.end()) {
        phonemes = it2->second;
    } else {
        phonemes = lookupMisakiWord(base->word, base->lowered, base->key);
    }
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes);
}

namespace {

// The pieces of `text` between hyphens, empty ones left out.
std::vector<std::string> hyphenParts(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t to = std::min(text.find('-', from), text.size());
        if (to > from) parts.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 const std::string& lowered,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback,
                                                                                 int nesting) const {
    const std::vector<std::string> parts = hyphenParts(word);
    if (parts.size() < 2) return std::nullopt;
    // Lower case keeps every hyphen and makes none, so the parts' lower cases are those of the
    // word's, unless a capital sigma's depends on what follows it.
    std::vector<std::string> loweredParts;
    if (word.find("\u03A3") == std::string::npos) loweredParts = hyphenParts(lowered);
    std::vector<std::string> read;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto phonemes =
            loweredParts.size() == parts.size()
                ? resolveWordAt(parts[i], loweredParts[i], UnicodeText::lexiconKeyOfLowercase(loweredParts[i]),
                                allowFallback, fallback, nesting + 1)
                : resolveWordAt(parts[i], allowFallback, fallback, nesting + 1);
        if (!phonemes || phonemes->empty()) return std::nullopt;
        read.push_back(std::move(*phonemes));
    }
    return joined(read, " ");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const std::string& key,
                                                                         const Fallback& fallback, int nesting) const {
    if (!endsWith(lowered, "'s") || !longerThanTwoCharacters(lowered)) return std::nullopt;
    const auto base = possessiveBaseForms(word, lowered, key);
    if (!base) return std::nullopt;
    const auto phonemes = resolveWordAt(base->word, base->lowered, base->key, false, fallback, nesting + 1);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    return resolveWordAt(word, allowFallback, fallback, 0);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWordAt(const std::string& word, bool allowFallback,
                                                                     const Fallback& fallback, int nesting) const {
    const std::string lowered = UnicodeText::lowercased(word);
    return resolveWordAt(word, lowered, UnicodeText::lexiconKeyOfLowercase(lowered), allowFallback, fallback, nesting);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWordAt(const std::string& word,
                                                                     const std::string& lowered, const std::string& key,
                                                                     bool allowFallback, const Fallback& fallback,
                                                                     int nesting) const {
    if (auto it = customLexicon.find(word); it != customLexicon.end()) return it->second;
    if (auto it = customLexicon.find(key); it != customLexicon.end()) return it->second;

    if (EnglishInitialisms::letterNameOverrides.count(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        logger().warning("Letter-name override '" + word + "' unspellable (missing per-letter lexicon entries); " +
                         "falling back to the bundled pronunciation");
    }

    if (auto found = lookupMisakiWord(word, lowered, key)) return found;

    if (EnglishInitialisms::isCandidate(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }

    if (auto found = resolveWholeCompoundPossessive(word, lowered, key)) return found;
    if (nesting < maxNesting) {
        if (word.find('-') != std::string::npos)
            if (auto found = resolveHyphenatedCompound(word, lowered, allowFallback, fallback, nesting)) return found;
        if (auto found = resolvePossessive(word, lowered, key, fallback, nesting)) return found;
    }

    if (allowFallback && !key.empty() && fallback) {
        std::optional<std::vector<std::string>> pieces;
        try {
            pieces = fallback(key);
        } catch (const std::exception& e) {
            logger().warning("G2P failed on word '" + key + "': " + e.what());
            throw;
        }
        if (!pieces || pieces->empty()) {
            logger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
            return std::nullopt;
        }
        return joined(*pieces);
    }
    return std::nullopt;
}

std::string KokoroAneEnglishPhonemizer::phonemize(const std::string& text, const Fallback& fallback) const {
    const std::string trimmed(tavro::trimmedWhiteSpace(text));
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");

    std::vector<std::string> words;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        if (token.empty()) continue;
        const auto chars = UnicodeText::characters(token);
        if (chars.size() == 1 && !isLetterOrNumber(token)) {
            if (!allowedPunctuation.count(token)) continue;
            if (words.empty()) {
                words.push_back(token);
            } else {
                words.back() += token;
            }
            continue;
        }
        if (auto phonemes = resolveWord(token, true, fallback)) words.push_back(std::move(*phonemes));
    }
    const std::string out = joined(words, " ");
    if (out.empty()) throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return out;
}

}  // namespace vocalith
