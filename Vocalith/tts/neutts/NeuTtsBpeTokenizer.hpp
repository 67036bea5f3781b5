#pragma once
// The byte-level BPE tokenizer of the NeuTTS language model, read from its "tokenizer.json".
// Special tokens are not recognised inside text: callers look them up in `addedTokens()` and
// `vocab()` and place their ids themselves. Immutable after construction; safe to share.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith {

namespace textfront {
class Regex;
}

class NeuTtsBpeTokenizer {
public:
    class TokenizerError : public std::runtime_error {
    public:
        enum class Case { malformedTokenizerJson };
        static TokenizerError malformedTokenizerJson(const std::string& detail);
        Case errorCase() const { return Case::malformedTokenizerJson; }
        const std::string& detail() const { return detail_; }
        std::string errorDescription() const { return what(); }

    private:
        explicit TokenizerError(std::string detail);
        std::string detail_;
    };

    // Used when the file names no split pattern.
    static constexpr const char* defaultSplitPattern =
        "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
        "\\s+(?!\\S)|\\s+";

    // Throws the file system's error for an unreadable file, the JSON parser's for invalid JSON,
    // TokenizerError for a wrong shape, and the platform's error for a pattern that does not compile.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);
    ~NeuTtsBpeTokenizer();
    NeuTtsBpeTokenizer(const NeuTtsBpeTokenizer&) = delete;
    NeuTtsBpeTokenizer& operator=(const NeuTtsBpeTokenizer&) = delete;

    std::vector<std::int64_t> encode(const std::string& text) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }
    // The pattern in use (from the file, or the default one).
    const std::string& splitPattern() const { return splitPattern_; }

    // The added-token id of a text, else its vocabulary id.
    std::optional<std::int64_t> specialTokenId(const std::string& token) const;

    // GPT-2's byte-to-symbol table: one printable character (UTF-8) per byte value.
    static std::array<std::string, 256> bytesToUnicode();
    // Splits UTF-8 text into the pieces the pattern matches (text between matches is dropped).
    std::vector<std::string> preTokenize(const std::string& text) const;

private:
    std::vector<std::string> mapBytes(const std::string& piece) const;
    std::vector<std::string> bpe(std::vector<std::string> symbols) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    std::string splitPattern_;
    std::unique_ptr<textfront::Regex> splitRegex_;
    std::array<std::string, 256> byteChars_;
};

}  // namespace vocalith
