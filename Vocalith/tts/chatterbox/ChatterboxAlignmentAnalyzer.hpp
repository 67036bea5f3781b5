#pragma once
// Watches the text-to-speech attention of one decode and edits each step's guided logits: keeps
// the stop token out while the attention has not reached the end of the text, and forces it when
// the attention lingers on the last tokens, wanders back, or a token repeats.
#include <optional>
#include <vector>

namespace vocalith {

struct ChatterboxAlignmentAnalyzer {
    int textStart = 0;
    int textEnd = 0;
    int eosToken = 0;
    std::vector<std::vector<float>> alignment;
    int frameIndex = 0;
    int textPosition = 0;
    bool complete = false;
    std::optional<int> completedAt;
    std::vector<int> generatedTokens;

    ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosToken)
        : textStart(textStart), textEnd(textEnd), eosToken(eosToken) {}

    // Rows over the whole context, in time order. Bad input (no rows, eosToken outside the logits,
    // textEnd < textStart) leaves the logits untouched.
    void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<int> nextToken);
};

}  // namespace vocalith
