#pragma once
// Aligns a term's CTC token sequence against per-frame log-probabilities: where it was most
// likely spoken and how well it matched. A token id of -1 is a wildcard.
#include <cstdint>
#include <vector>

namespace vocalith {

struct CtcDPAlgorithm {
    CtcDPAlgorithm() = delete;

    using Matrix = std::vector<std::vector<float>>;

    struct Tables {
        std::vector<std::vector<float>> dp;
        std::vector<std::vector<std::int64_t>> backtrack;
        std::vector<std::vector<std::int64_t>> lastMatch;
    };

    struct Match {
        float score;
        std::int64_t startFrame;
        std::int64_t endFrame;
        bool operator==(const Match&) const = default;
    };

    static constexpr float unreachable = -3.4028235e38f;
    static constexpr float cutoff = -1.7014117e38f;

    static Tables fillDPTable(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                              std::int64_t blankId);
    static std::vector<Match> ctcWordSpotMultiple(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                                  float minScore, bool mergeOverlap, std::int64_t blankId);
    static Match ctcWordSpotConstrained(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                        std::int64_t searchStartFrame, std::int64_t searchEndFrame,
                                        std::int64_t blankId);
    static std::int64_t nonWildcardCount(const std::vector<std::int64_t>& tokens);
};

}  // namespace vocalith
