#include "asr/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>

#include "asr/PieceText.hpp"

namespace vocalith::TokenLanguageFilter {
namespace {

bool admitted(char32_t c, Script script) {
    const auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
    switch (script) {
        case Script::latin:
            return in(0x20, 0x7F) || in(0xA0, 0x24F) || in(0x300, 0x36F) || in(0x1E00, 0x1EFF);
        case Script::cyrillic:
            return in(0x20, 0x40) || in(0x5B, 0x60) || in(0x7B, 0x7F) || in(0x400, 0x4FF);
        case Script::greek:
            return in(0x20, 0x40) || in(0x5B, 0x60) || in(0x7B, 0x7F) || in(0x300, 0x3FF) || in(0x1F00, 0x1FFF);
    }
    return false;
}

}  // namespace

bool matches(std::string_view text, Script script) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!admitted(PieceText::nextScalar(text, pos), script)) return false;
    }
    return true;
}

std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const Vocabulary& vocabulary, Script preferredScript) {
    const std::size_t candidateCount = std::min(topKIds.size(), topKLogits.size());
    if (candidateCount == 0) return std::nullopt;
    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < candidateCount; ++j) {
        auto it = vocabulary.find(topKIds[j]);
        if (it == vocabulary.end()) continue;
        std::string rest = PieceText::removingWordMarks(it->second);
        if (!rest.empty() && !matches(rest, preferredScript)) continue;
        if (!best || topKLogits[j] > topKLogits[*best]) best = j;
    }
    if (!best) return std::nullopt;
    float maxLogit = topKLogits[0];
    for (std::size_t j = 1; j < candidateCount; ++j) maxLogit = std::max(maxLogit, topKLogits[j]);
    float probability = 0;
    if (std::isfinite(maxLogit)) {
        double expSum = 0;
        for (std::size_t j = 0; j < candidateCount; ++j)
            expSum += std::exp(static_cast<double>(topKLogits[j]) - maxLogit);
        if (expSum > 0) {
            double share = std::exp(static_cast<double>(topKLogits[*best]) - maxLogit) / expSum;
            probability = static_cast<float>(std::clamp(share, 0.0, 1.0));
        }
    }
    return Candidate{topKIds[*best], probability};
}

}  // namespace vocalith::TokenLanguageFilter
