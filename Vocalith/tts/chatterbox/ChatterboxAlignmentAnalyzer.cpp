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
    const int textLength = textEnd - textStart;
    for (const auto& row : alignRows) {
        std::vector<float> textRow(static_cast<std::size_t>(textLength), 0.0f);
        const int available = std::min<int>(textEnd, static_cast<int>(row.size())) - textStart;
        for (int j = 0; j < available; ++j) textRow[static_cast<std::size_t>(j)] = row[static_cast<std::size_t>(textStart + j)];
        for (int j = frameIndex + 1; j < textLength; ++j) textRow[static_cast<std::size_t>(j)] = 0.0f;
        alignment.push_back(std::move(textRow));
    }
    const int stepCount = static_cast<int>(alignment.size());

    const auto& last = alignment.back();
    int peak = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < textLength; ++j) {
        if (last[static_cast<std::size_t>(j)] > best) {
            best = last[static_cast<std::size_t>(j)];
            peak = j;
        }
    }

    const int jump = peak - textPosition;
    if (jump >= -3 && jump <= 6) textPosition = peak;
    if (!complete) complete = textPosition >= textLength - 3;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        if (!completedAt) completedAt = stepCount;
        const int from = *completedAt;
        const int firstTail = std::max(0, textLength - 3);
        float largest = -std::numeric_limits<float>::infinity();
        for (int col = firstTail; col < textLength; ++col) {
            float sum = 0.0f;
            for (int row = from; row < stepCount; ++row) sum += alignment[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            largest = std::max(largest, sum);
        }
        longTail = textLength > 0 && largest >= 5.0f;
        if (textLength > 5) {
            float sum = 0.0f;
            for (int row = from; row < stepCount; ++row) {
                const auto& stepRow = alignment[static_cast<std::size_t>(row)];
                float earlyPeak = 0.0f;
                for (int col = 0; col < textLength - 5; ++col) earlyPeak = std::max(earlyPeak, stepRow[static_cast<std::size_t>(col)]);
                sum += earlyPeak;
            }
            alignmentRepetition = sum > 5.0f;
        }
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin());
    }
    const std::size_t recentCount = generatedTokens.size();
    const bool tokenRepetition = recentCount >= 3 && generatedTokens[recentCount - 1] == generatedTokens[recentCount - 2];

    if (textLength > 5 && peak < textLength - 3) logits[static_cast<std::size_t>(eosToken)] = -32768.0f;
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), -32768.0f);
        logits[static_cast<std::size_t>(eosToken)] = 32768.0f;
    }
    ++frameIndex;
}

}  // namespace vocalith
