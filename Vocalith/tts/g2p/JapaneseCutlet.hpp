#pragma once
// Japanese text to phonemes: kana readings romanized by looking at each kana's neighbours, and
// whole texts prepared, tokenized, merged by the word list and joined with blanks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vocalith {

class JapaneseTokenizer;

struct JapaneseCutlet {
    struct Word {
        std::string surface;
        std::string hira;
        std::int64_t charType = 0;
        bool operator==(const Word&) const = default;
    };

    struct Token {
        std::string surface;
        bool space = false;
        bool operator==(const Token&) const = default;
    };

    // Category indices of the dictionary's character table that the romanizer tells apart.
    static constexpr std::int64_t symbolCharType = 3;
    static constexpr std::int64_t kanaCharType = 6;
    static constexpr std::int64_t katakanaCharType = 7;

    static const std::map<std::string, std::string>& kanaTable();
    static const std::map<std::string, std::string>& katakanaPhoneticExtensions();

    // Kana romanization of one word.
    static std::string katakanaToHiragana(const std::string& text);
    static std::optional<std::string> singleMapping(const std::optional<std::string>& previous,
                                                    const std::string& current,
                                                    const std::optional<std::string>& next);
    static std::string romajiWord(const Word& word);

    // Whole-text assembly.
    static std::string foldingHalfWidthForms(const std::string& text);
    static std::string normalize(const std::string& text);
    static bool isDecimalDigit(const std::string& character);
    // `longestWord`: the byte length of the longest dictionary word when the caller knows it, else
    // taken from the set; no longer span is looked up.
    static std::string phonemize(const std::string& text, const JapaneseTokenizer& tokenizer,
                                 const std::unordered_set<std::string>& words,
                                 std::optional<std::size_t> longestWord = std::nullopt);
    static std::vector<Token> romajiTokens(const std::vector<Word>& words,
                                           const std::unordered_set<std::string>& dictionaryWords,
                                           std::optional<std::size_t> longestWord = std::nullopt);
    static std::size_t longestWordBytes(const std::unordered_set<std::string>& dictionaryWords);
    static std::string removingSpacesAroundGlottalStop(const std::string& text);
};

}  // namespace vocalith
