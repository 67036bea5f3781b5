#pragma once
// The model's vocabulary: control pieces of the decoder prompt, and generated ids back to text.
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace wordloom {

class CohereTokenizer {
public:
    // Reads "vocab.json" (one JSON array of piece strings, id 0 first). Throws std::runtime_error for
    // an unreadable file or JSON that is not an array of strings, and CohereLoadError for more pieces
    // than `maxPieces` (the configuration's vocab_size).
    explicit CohereTokenizer(const std::string& vocabularyPath,
                             std::int64_t maxPieces = std::numeric_limits<std::int64_t>::max());
    // Throws tavro::JsonFileError naming vocab.json when "<|endoftext|>" is missing or a control
    // piece the engine looks up stands at more than one id.
    explicit CohereTokenizer(std::vector<std::string> pieces);

    std::vector<std::int32_t> promptPrefixIDs() const;
    std::vector<std::int32_t> promptIDs(const std::string& language, bool punctuation) const;
    std::vector<std::int32_t> idsForPieces(const std::vector<std::string>& pieces) const;
    std::optional<std::int32_t> languageTokenID(const std::string& language) const;
    std::int32_t endOfTextID() const;
    std::optional<std::int32_t> tokenID(const std::string& piece) const;
    std::string decode(const std::vector<std::int32_t>& ids) const;

    const std::vector<std::string>& pieces() const { return pieces_; }
    bool isSpecial(std::int32_t id) const { return specialIDs_.count(id) != 0; }

    static bool isControlPiece(const std::string& piece);

private:
    std::vector<std::string> pieces_;
    std::unordered_map<std::string, std::int32_t> idForPiece_;
    std::set<std::int32_t> specialIDs_;
};

}  // namespace wordloom
