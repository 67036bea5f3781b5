#pragma once
// A user's vocabulary term: the text recognition should get right, with optional aliases and
// per-term settings for the consumers (keyword spotting, rescoring, decoder bias).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;
    std::optional<std::vector<int>> ctcTokenIds;
    std::optional<float> minSimilarity;
    // `text` under the Unicode default lowercase mapping; derived, never coded.
    std::string textLowercased;

    CustomVocabularyTerm() = default;
    // A present minimum similarity is clamped to 0...1 (NaN becomes 0).
    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<int>> tokenIds = std::nullopt,
                         std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);

    // JSON coding: optional members written only when present, `textLowercased` never; decoding
    // throws std::invalid_argument for a missing "text" or a value of the wrong type.
    std::string toJSON() const;
    static CustomVocabularyTerm fromJSON(const std::string& json);

    bool operator==(const CustomVocabularyTerm&) const = default;

    static std::string lowercased(const std::string& text);
};

}  // namespace vocalith
