#pragma once
// Readings of Mandarin text: multi-character phrases and single characters by code point, read
// from "pinyin_single.bin" and "pinyin_phrases.bin" (records end to end, little-endian, strings
// with a one-byte length in front; no header).
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith {

class MandarinPinyinDict {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { truncated };
        static LoadError truncated(std::string label) { return LoadError(std::move(label)); }
        Case errorCase() const { return Case::truncated; }
        const std::string& label() const { return label_; }

    private:
        explicit LoadError(std::string label)
            : std::runtime_error("Mandarin G2P dict " + label + " is truncated"), label_(std::move(label)) {}
        std::string label_;
    };

    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    MandarinPinyinDict(Phrases phrases, Singles singles);

    // File read errors pass on (std::filesystem::filesystem_error); parse faults are LoadError.
    // The phrases file is not opened when the singles file fails.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
    static Singles parseSingles(std::span<const std::uint8_t> data);
    static Phrases parsePhrases(std::span<const std::uint8_t> data);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // Characters of the longest phrase key; never below 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
};

}  // namespace vocalith
