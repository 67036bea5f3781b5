#pragma once
// Maps LuxTTS phoneme symbols to the ids the text encoder was trained with, from "tokens.txt"
// (one "symbol<TAB>id" per line). Immutable once read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith {

class LuxTtsTokenizer {
public:
    // Throws LuxTtsError.tokenizerFailed when the file cannot be read or is malformed.
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);

    // One lookup per Unicode scalar; unknown symbols are skipped and logged once per call.
    std::vector<std::int64_t> tokenIds(const std::string& phonemes) const;
    // One lookup per element; unknown elements are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    std::size_t vocabSize() const { return tokenToId_.size(); }

private:
    std::unordered_map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace vocalith
