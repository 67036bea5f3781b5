#pragma once
// Token ids of vocabulary terms in the CTC models' vocabulary: the BPE tokenizer of a CTC model
// folder ("tokenizer.json"), with and without the word-boundary marker in front.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vocabulary/BpeTokenizer.hpp"

namespace vocalith {

class CtcTokenizerError : public std::runtime_error {
public:
    enum class Case { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

    static CtcTokenizerError tokenizerNotFound(const std::filesystem::path& folder);
    static CtcTokenizerError missingFile(const std::string& name, const std::filesystem::path& folder);
    static CtcTokenizerError initializationFailed(const std::exception& underlying);
    static CtcTokenizerError applicationSupportNotFound();

    Case kind() const { return case_; }

private:
    CtcTokenizerError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
    Case case_;
};

class CtcTokenizer {
    // Only the loads make one.
    struct Key {
        explicit Key() = default;
    };

public:
    using Error = CtcTokenizerError;

    CtcTokenizer(Key, std::shared_ptr<BpeTokenizer> bpe) : bpeTokenizer_(std::move(bpe)) {}

    // From the default folder (the 110M CTC model's folder in the model cache).
    static std::shared_ptr<CtcTokenizer> load();
    static std::shared_ptr<CtcTokenizer> load(const std::filesystem::path& folder);

    std::vector<std::int64_t> encode(const std::string& text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(const std::string& text) const;
    // With the boundary first; one list when both encodings are equal.
    std::vector<std::vector<std::int64_t>> encodeVariants(const std::string& text) const;

    const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

private:
    static std::filesystem::path getCtcModelDirectory();

    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace vocalith
