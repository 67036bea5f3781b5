#include "tts/chatterbox/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>
#include <limits>

namespace vocalith {

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<int> nextToken) {
    if (alignRows.empty() || textEnd < textStart || eosToken < 0 ||
        static_cast<std::size_t>(eosToken) >= logits.size()) {
        return;
    }
    const int s = textEnd - textStart;
    for (const auto& row : alignRows) {
        std::vector<float> r(static_cast<std::size_t>(s), 0.0f);
        const int available = std::min<int>(textEnd, static_cast<int>(row.size())) - textStart;
        for (int j = 0; j < available; ++j) r[static_cast<std::size_t>(j)] = row[static_cast<std::size_t>(textStart + j)];
        for (int j = frameIndex + 1; j < s; ++j) r[static_cast<std::size_t>(j)] = 0.0f;
        alignment.push_back(std::move(r));
    }
    const int t = static_cast<int>(alignment.size());

    const auto& last = alignment.back();
    int c = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < s; ++j) {
        if (last[static_cast<std::size_t>(j)] > best) {
            best = last[static_cast<std::size_t>(j)];
            c = j;
        }
    }

    const int jump = c - textPosition;
    if (jump >= -3 && jump <= 6) textPosition = c;
    if (!complete) complete = textPosition >= s - 3;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        if (!completedAt) completedAt = t;
        const int from = *completedAt;
        const int firstTail = std::max(0, s - 3);
        float largest = -std::numeric_limits<float>::infinity();
        for (int col = firstTail; col < s; ++col) {
            float sum = 0.0f;
            for (int row = from; row < t; ++row) sum += alignment[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            largest = std::max(largest, sum);
        }
        longTail = s > 0 && largest >= 5.0f;
        if (s > 5) {
            float sum = 0.0f;
            for (int row = from; row < t; ++row) {
                const auto& a = alignment[static_cast<std::size_t>(row)];
                float m = 0.0f;
                for (int col = 0; col < s - 5; ++col) m = std::max(m, a[static_cast<std::size_t>(col)]);
                sum += m;
            }
            alignmentRepetition = sum > 5.0f;
        }
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin());
    }
    const std::size_t n = generatedTokens.size();
    const bool tokenRepetition = n >= 3 && generatedTokens[n - 1] == generatedTokens[n - 2];

    if (s > 5 && c < s - 3) logits[static_cast<std::size_t>(eosToken)] = -32768.0f;
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), -32768.0f);
        logits[static_cast<std::size_t>(eosToken)] = 32768.0f;
    }
    ++frameIndex;
}

}  // namespace vocalith
