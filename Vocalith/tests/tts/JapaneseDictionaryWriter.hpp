#pragma once
// Test-only writer of the compiled Japanese dictionary files (lexicons with their double-array
// tries, character categories, connection matrix), so fixtures are built at test time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vocalith::test {

struct MecabToken {
    std::uint16_t leftID = 0;
    std::uint16_t rightID = 0;
    std::int16_t cost = 0;
    std::string feature;
};

// Double-array units (base, check little-endian) holding every key with its value.
std::string doubleArrayBytes(const std::map<std::string, std::int32_t>& keys);

// A whole lexicon file; tokens are laid out in key order, a key's tokens in list order.
std::string lexiconBytes(const std::map<std::string, std::vector<MecabToken>>& entries, std::uint32_t leftSize,
                         std::uint32_t rightSize);

// The character-information word of one code point.
std::uint32_t charInfoWord(std::uint32_t membership, std::uint32_t defaultCategory, std::uint32_t length,
                           bool group, bool invoke);

std::string charBinBytes(const std::vector<std::string>& names, const std::function<std::uint32_t(char32_t)>& info);

// Costs indexed by (right id of the previous word, left id of the next word).
std::string matrixBytes(std::uint16_t leftSize, std::uint16_t rightSize,
                        const std::function<std::int16_t(std::uint16_t right, std::uint16_t left)>& cost);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// A small dictionary in the usual category layout: 0 DEFAULT, 1 SPACE, 2 KANJI, 3 SYMBOL,
// 4 NUMERIC, 5 ALPHA, 6 HIRAGANA, 7 KATAKANA.
struct FixtureDictionary {
    std::map<std::string, std::vector<MecabToken>> system;
    std::map<std::string, std::vector<MecabToken>> unknown;
    std::uint16_t contexts = 4;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::int16_t> connections;  // (right, left) -> cost
    std::vector<std::string> words;  // lines of "ja_words.txt"
    std::function<std::uint32_t(char32_t)> info = categoryInfo;

    static std::vector<std::string> categoryNames();
    static std::uint32_t categoryInfo(char32_t c);
    // Everyday words with readings, and one unknown-word template per category.
    static FixtureDictionary everyday();

    void write(const std::filesystem::path& folder) const;
};

}  // namespace vocalith::test
