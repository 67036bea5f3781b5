#pragma once
// A user's vocabulary: terms with aliases and optional per-term settings, the thresholds of the
// whole list, and the two file forms it is read from (JSON and one term a line).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vocalith {

struct CtcModels;
enum class CtcModelVariant;

// A vocabulary file whose JSON does not match the schema: empty, not JSON, or a field of another
// type or range, named with the file and the field ("vocab.json: \"terms[2].weight\": expected a
// number, got \"heavy\""). A file that cannot be read is tavro::InputFileError, naming the path.
class VocabularyDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds;
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;
    std::string textLowercased;

    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                         std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);

    // One term object; throws VocabularyDecodingError.
    static CustomVocabularyTerm decodeJson(const std::string& json);
    std::string encodeJson() const;

    bool operator==(const CustomVocabularyTerm&) const = default;
};

// The root object of the JSON file form.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;

    static CustomVocabularyConfig decodeJson(const std::string& json);
    std::string encodeJson() const;
};

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    std::int64_t minTermLength;

    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore,
                            float minSimilarity, float minCombinedConfidence, std::int64_t minTermLength);

    static CustomVocabularyContext load(const std::filesystem::path& url);
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& url);
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& url);

    struct WithCtcTokens;
    static WithCtcTokens loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);

    struct Sanitized {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    // Exposed for tests; the loaders are its only callers.
    static Sanitized sanitizeVocabularyTerm(const std::string& text);
};

}  // namespace vocalith
