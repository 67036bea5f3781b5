#pragma once
// A model's vocab.json (decimal id text -> piece) and the way back from token ids to text.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asr/Vocabulary.hpp"

namespace vocalith {

class TokenizerError : public std::runtime_error {
public:
    enum class Kind { fileUnreadable, invalidJSON, unexpectedFormat };
    TokenizerError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The same for any id table.
std::optional<std::string> vocabularyCoverageProblem(const Vocabulary& vocabulary, int count);

class Tokenizer {
public:
    // Throws TokenizerError: the file cannot be read, is not JSON, or is not an object of strings.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known ids in order, word marks turned into spaces, horizontal white space
    // trimmed from both ends.
    std::string decode(const std::vector<int>& ids) const;
    std::optional<std::string> piece(int id) const;
    std::optional<std::string> rawToken(int id) const { return piece(id); }
    const Vocabulary& vocabulary() const { return idToToken_; }
    const std::map<std::string, std::string>& vocab() const { return vocab_; }

    // Why the ids are not exactly 0 to count - 1 (a vocabulary of another model: fewer or more
    // pieces, ids that skip), or none.
    std::optional<std::string> coverageProblem(int count) const;

    // A decimal id with an optional sign, only ASCII digits, within the 64-bit range; none otherwise.
    static std::optional<std::int64_t> parseTokenId(std::string_view key);

private:
    std::map<std::string, std::string> vocab_;
    Vocabulary idToToken_;
};

}  // namespace vocalith
