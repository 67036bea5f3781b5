#pragma once
// Text of one multilingual Chatterbox request to the text-token ids of the T3 prefill: cleaning,
// lower-casing and NFKD, a language tag, "[SPACE]" marks, added tokens cut out, a word/punctuation
// split and a byte-pair merge over Unicode scalars. Immutable after construction.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tts/chatterbox/ChatterboxAddedTokens.hpp"

namespace vocalith {

class ChatterboxTokenizer {
public:
    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
    };

    // Throws read and JSON errors unchanged, ChatterboxError malformedAsset for a file of the
    // wrong shape (an added token with empty content included: it could never be consumed).
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Every id must index a row of the text embedding table.
    void validate(std::int64_t embeddingRows) const;
    std::vector<std::int64_t> encode(const std::string& text, const std::string& languageId) const;
    static std::string puncNorm(const std::string& text);

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<AddedToken>& addedTokens() const { return addedTokens_; }
    const std::unordered_map<std::string, std::int64_t>& mergeRank() const { return mergeRank_; }
    std::int64_t unkId() const { return unkId_; }

    // Text-cleaning steps the Nano tokenizer shares: a lowercase first character (one that changes
    // under upper-casing and not under lower-casing) in upper case; white-space runs collapsed to
    // one space with both ends trimmed; every occurrence of `find` replaced, left to right.
    static std::string capitalizingLowercaseFirst(const std::string& text);
    static std::string collapsingWhitespace(const std::string& text);
    static void replaceAll(std::string& text, const std::string& find, const std::string& with);
    // The matches of "[\w]+|[^\w\s]+" (ICU classes), left to right.
    static std::vector<std::string> preTokenize(const std::string& text);

private:
    using Segment = ChatterboxTokenSegment;
    std::vector<Segment> splitAddedTokens(const std::string& text) const;
    std::vector<std::int64_t> bpe(const std::string& piece) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<AddedToken> addedTokens_;
    std::vector<std::vector<std::string>> addedTokenGraphemes_;  // canonical clusters, by addedTokens_
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::int64_t unkId_ = 1;
};

}  // namespace vocalith
