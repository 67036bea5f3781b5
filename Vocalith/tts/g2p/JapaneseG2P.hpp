#pragma once
// The Japanese front end of Kokoro: dictionary, tokenizer and compound-word list of one asset
// folder, turning text into the phoneme string of the Japanese voices. Calls run one at a time.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "tts/g2p/JapaneseTokenizer.hpp"

namespace vocalith {

class JapaneseG2P {
public:
    // Opens "sys.dic", "unk.dic", "char.bin", "matrix.bin" and "ja_words.txt" of the folder.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    std::string phonemize(const std::string& text);

    const JapaneseTokenizer& tokenizer() const { return tokenizer_; }
    const std::unordered_set<std::string>& dictionaryWords() const { return dictionaryWords_; }

    // The lines of a word list: split at every line break, empty lines dropped, each trimmed of
    // space separators and tabs.
    static std::unordered_set<std::string> parseWordList(const std::string& text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    std::unordered_set<std::string> dictionaryWords_;
    std::size_t longestDictionaryWord_;
};

}  // namespace vocalith
