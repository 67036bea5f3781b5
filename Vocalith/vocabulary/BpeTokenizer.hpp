#pragma once
// Byte-pair encoding of texts into the token ids of a "tokenizer.json" BPE vocabulary. Encodes
// only; immutable after loading and safe to share between threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vocalith {

class BpeTokenizerError : public std::runtime_error {
public:
    enum class Case { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

    static BpeTokenizerError fileNotFound(const std::filesystem::path& url);
    static BpeTokenizerError invalidJSON(const std::string& message);
    static BpeTokenizerError missingField(const std::string& name);
    static BpeTokenizerError unsupportedTokenizerType(const std::string& type);

    Case kind() const { return case_; }
    const std::string& payload() const { return payload_; }

private:
    BpeTokenizerError(Case c, std::string payload, const std::string& description)
        : std::runtime_error(description), case_(c), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
};

class BpeTokenizer {
    // Only load() makes one.
    struct Key {
        explicit Key() = default;
    };

public:
    using Error = BpeTokenizerError;

    explicit BpeTokenizer(Key) {}

    static std::shared_ptr<BpeTokenizer> load(const std::filesystem::path& folder);

    // `addSpecialTokens` has no effect: no special token is ever added.
    std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens, bool prependWordBoundary) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

private:
    std::size_t rankOf(const std::string& left, const std::string& right) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // First position of each pair in `merges_`.
    std::map<std::pair<std::string, std::string>, std::size_t> ranks_;
};

}  // namespace vocalith
