#include "tts/styletts2/StyleTTS2Phonemizer.hpp"

#include <unordered_set>

#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2TextCleaner.hpp"
#include "tts/textfront/EnglishInitialisms.hpp"
#include "tts/textfront/EnglishTextNormalizer.hpp"
#include "tts/textfront/G2PModel.hpp"
#include "tts/textfront/TextFrontText.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

const std::unordered_set<std::string>& punctuationSet() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        for (auto& c : UnicodeText::characters(std::string(StyleTTS2TextCleaner::punctuation))) s.insert(c);
        return s;
    }();
    return set;
}

bool isAllPunctuation(const std::string& word) {
    const auto& set = punctuationSet();
    for (const auto& c : UnicodeText::characters(word))
        if (!set.contains(c)) return false;
    return true;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const auto characters = UnicodeText::characters(text);
    std::size_t begin = 0, end = characters.size();
    while (begin < end && textfront::isWhitespaceCharacter(characters[begin])) ++begin;
    while (end > begin && textfront::isWhitespaceCharacter(characters[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += characters[i];
    return out;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(WordMap words, WordMap caseSensitiveWords)
    : logger("StyleTTS2Phonemizer"),
      wordToPhonemes(std::move(words)),
      caseSensitiveWordToPhonemes(std::move(caseSensitiveWords)) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(const std::string& phonemes) {
    std::string out;
    out.reserve(phonemes.size() + 8);
    for (char c : phonemes) {
        switch (c) {
            case 'A': out += "e\u026A"; break;
            case 'O': out += "o\u028A"; break;
            case 'I': out += "a\u026A"; break;
            case 'Y': out += "\u0254\u026A"; break;
            case 'W': out += "a\u028A"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
    };
    for (const auto& c : UnicodeText::characters(text)) {
        if (textfront::isWhitespaceCharacter(c)) {
            flush();
        } else if (textfront::isLetterCharacter(c) || textfront::isNumberCharacter(c) || c == "'" || c == "-") {
            current += c;
        } else {
            flush();
            words.push_back(c);
        }
    }
    flush();
    return words;
}

const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    if (const auto it = caseSensitiveWordToPhonemes.find(word); it != caseSensitiveWordToPhonemes.end())
        return &it->second;
    const std::string key = UnicodeText::lexiconKey(word);
    if (key.empty()) return nullptr;
    if (const auto it = caseSensitiveWordToPhonemes.find(key); it != caseSensitiveWordToPhonemes.end())
        return &it->second;
    if (const auto it = wordToPhonemes.find(key); it != wordToPhonemes.end()) return &it->second;
    return nullptr;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
    std::vector<std::string> letters;
    for (const auto& c : UnicodeText::characters(word)) {
        const auto it = caseSensitiveWordToPhonemes.find(c);
        if (it == caseSensitiveWordToPhonemes.end() || it->second.empty()) return std::nullopt;
        letters.push_back(expandMisakiShorthand(joined(it->second, "")));
    }
    if (letters.empty()) return std::nullopt;
    return joined(letters, " ");
}

std::string StyleTTS2Phonemizer::phonemize(const std::string& text) const {
    const std::string input = trimmed(text);
    if (input.empty()) return "";
    const auto words = splitWords(EnglishTextNormalizer::normalizeForFrontend(input));

    std::vector<std::string> parts;
    int lexiconHits = 0;
    int g2pFallbacks = 0;
    for (const auto& word : words) {
        if (word.empty()) continue;
        if (isAllPunctuation(word)) {
            parts.push_back(word);
            continue;
        }
        const bool overrideWord = EnglishInitialisms::letterNameOverrides.contains(word);
        if (overrideWord) {
            if (auto spelled = spellAsLetterNames(word)) {
                parts.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
            logger.notice("Letter-name override '" + word +
                          "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
        }
        if (const auto* entry = lookupLexicon(word); entry && !entry->empty()) {
            parts.push_back(expandMisakiShorthand(joined(*entry, "")));
            ++lexiconHits;
            continue;
        }
        if (EnglishInitialisms::isCandidate(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                parts.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
        }
        try {
            const auto phonemes = G2PModel::shared().phonemize(word);
            if (phonemes && !phonemes->empty()) {
                parts.push_back(expandMisakiShorthand(joined(*phonemes, "")));
                ++g2pFallbacks;
            } else {
                logger.notice("G2P returned nil for '" + word + "'; passing graphemes");
                parts.push_back(word);
            }
        } catch (const std::exception& error) {
            logger.warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
            parts.push_back(word);
        }
    }
    if (!wordToPhonemes.empty())
        logger.debug("Phonemized " + std::to_string(words.size()) + " tokens \u2014 lexicon hits: " +
                     std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
    if (parts.empty()) {
        const auto characters = UnicodeText::characters(text);
        std::string head;
        for (std::size_t i = 0; i < characters.size() && i < 40; ++i) head += characters[i];
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" + head + "')");
    }
    return joined(parts, " ");
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(const std::string& text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace vocalith
