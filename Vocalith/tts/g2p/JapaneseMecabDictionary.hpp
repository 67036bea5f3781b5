#pragma once
// The compiled Japanese morphological dictionary: two lexicons with their double-array tries,
// the character categories and the connection-cost matrix, each file held whole in memory.
// The files come from a download, so every offset, count and trie index read from them is
// bounds-checked: a malformed file ends a search or skips a token, it never reads outside.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalith {

class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    struct Feature {
        std::string first;
        std::string second;
        std::string third;
        bool operator==(const Feature&) const = default;
    };

    class Lexicon {
    public:
        // Reads and checks one lexicon file under its own file name.
        explicit Lexicon(const std::filesystem::path& url);

        // (value, length in bytes) of every key that prefixes bytes[start...], shortest first.
        std::vector<std::pair<std::int64_t, std::int64_t>> commonPrefixSearch(std::string_view bytes,
                                                                              std::size_t start) const;
        std::vector<Entry> entries(std::string_view bytes, std::size_t start) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        Feature feature(std::int64_t offset) const;

        std::size_t dartsOffset() const { return dartsOffset_; }
        std::size_t dartsUnits() const { return dartsUnits_; }
        std::size_t tokensOffset() const { return tokensOffset_; }
        std::size_t tokenCount() const { return tokenCount_; }
        std::size_t featuresOffset() const { return featuresOffset_; }
        std::size_t featuresLength() const { return featuresLength_; }
        std::int64_t leftSize() const { return leftSize_; }
        std::int64_t rightSize() const { return rightSize_; }

    private:
        std::int32_t base(std::size_t unit) const;
        std::uint32_t check(std::size_t unit) const;
        bool accepts(std::int64_t b, std::int64_t& value) const;

        std::string data_;
        std::size_t dartsOffset_ = 72;
        std::size_t dartsUnits_ = 0;
        std::size_t tokensOffset_ = 0;
        std::size_t tokenCount_ = 0;
        std::size_t featuresOffset_ = 0;
        std::size_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
    };

    // Opens "sys.dic", "unk.dic", "char.bin" and "matrix.bin" of the folder, checks each, then
    // checks that both lexicons use the matrix's context counts.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    // Checks one downloaded asset by its name; other names only have to be non-empty.
    static void validateAsset(const std::string& name, const std::filesystem::path& url);

    const Lexicon& system() const { return *system_; }
    const Lexicon& unknown() const { return *unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    std::size_t charMapOffset() const { return charMapOffset_; }
    std::int64_t leftSize() const { return leftSize_; }
    std::int64_t rightSize() const { return rightSize_; }

    // The character-information word of a code point (U+FFFF and above use that of U+0000).
    std::uint32_t charInfo(char32_t codePoint) const;
    std::int64_t connectionCost(std::int64_t previousRightID, std::int64_t nextLeftID) const;

private:
    std::unique_ptr<Lexicon> system_;
    std::unique_ptr<Lexicon> unknown_;
    std::string charData_;
    std::vector<std::string> categoryNames_;
    std::size_t charMapOffset_ = 0;
    std::string matrix_;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
};

}  // namespace vocalith
