#pragma once
// One token per character for the g2pW network: [CLS], the characters' vocabulary ids, [SEP],
// then padding to a fixed length.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith {

class MandarinBertTokenizer {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { missingSpecialToken };
        static LoadError missingSpecialToken(const std::string& token) { return LoadError(token); }
        Case errorCase() const { return Case::missingSpecialToken; }

    private:
        explicit LoadError(const std::string& token)
            : std::runtime_error("BERT vocab is missing required special token '" + token + "'") {}
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<int> tokenPositionForChar;
    };

    static constexpr int defaultMaxLength = 512;

    // Throws LoadError naming the first missing of [CLS], [SEP], [PAD], [UNK].
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // "vocab.txt": one token per line, its id the 0-based line index. Read errors pass on.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // maxLength below 2 is raised to 2 (room for [CLS] and [SEP]).
    Encoded encode(const std::vector<std::string>& chars, int maxLength = defaultMaxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

}  // namespace vocalith
