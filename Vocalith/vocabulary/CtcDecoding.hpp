#pragma once
// CTC log-probabilities (frames x vocabulary) to text: greedy best path, and a prefix beam search
// that can add a weighted ARPA bigram language model and a per-word bonus.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace vocalith {

struct ARPALanguageModel;

using CtcVocabulary = std::map<std::int64_t, std::string>;

struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank;
    float pNonBlank;
    float lmScore;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const {
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
    }
};

float logAddExp(float a, float b);

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);
// A [1, T, V] array; its elements are read in row-major order.
std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);
std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);

}  // namespace vocalith
