#pragma once
// Text of one Chatterbox Nano request to text-token ids: a byte-level BPE over three files
// (vocabulary, merges, added tokens). Added tokens are cut out wherever they occur, the rest is
// split by a fixed pattern, each piece's UTF-8 bytes become printable symbols, and the merged
// symbols the vocabulary knows become ids. No case folding, no normalisation, no framing ids.
// Immutable after construction.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tts/chatterbox/ChatterboxAddedTokens.hpp"

namespace vocalith {

namespace textfront {
class Regex;
}

class ChatterboxNanoTokenizer {
public:
    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
    };

    // Read, UTF-8 and JSON errors pass through; ChatterboxError malformedAsset for a file of the
    // wrong shape, an added token with empty content included (it could never be consumed).
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);
    ~ChatterboxNanoTokenizer();
    ChatterboxNanoTokenizer(const ChatterboxNanoTokenizer&) = delete;
    ChatterboxNanoTokenizer& operator=(const ChatterboxNanoTokenizer&) = delete;

    // Every id must index a row of the text embedding table.
    void validate(std::int64_t embeddingRows) const;
    std::vector<std::int64_t> encode(const std::string& text) const;
    static std::string puncNorm(const std::string& text);

    // Entry b is the one-character symbol (UTF-8) standing for byte value b.
    static std::array<std::string, 256> bytesToUnicode();

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<AddedToken>& addedTokens() const { return addedTokens_; }
    const std::unordered_map<std::string, std::int64_t>& mergeRank() const { return mergeRank_; }

    // The pattern's pieces of `text`, left to right, then the merged symbols of each piece.
    std::vector<std::string> pieces(const std::string& text) const;
    std::vector<std::string> mapBytes(const std::string& piece) const;
    std::vector<std::string> bpe(std::vector<std::string> symbols) const;

private:
    using Segment = ChatterboxTokenSegment;
    std::vector<Segment> splitAddedTokens(const std::string& text) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<AddedToken> addedTokens_;
    std::vector<std::vector<std::string>> addedTokenGraphemes_;  // canonical clusters, by addedTokens_
    // The added tokens (indexes of addedTokens_, in its order) by their first canonical cluster.
    std::unordered_map<std::string, std::vector<std::size_t>> addedTokensByFirst_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::unique_ptr<textfront::Regex> splitRegex_;
    std::array<std::string, 256> byteChars_;
};

}  // namespace vocalith
