#include "diarization/SortformerSpeakerStitcher.hpp"

#include <numeric>
#include <utility>

namespace vocalith::SortformerSpeakerStitcher {
namespace {

void search(std::vector<std::int64_t>& order, std::size_t depth, const std::vector<float>& agreement, std::size_t S,
            float& best, std::vector<std::int64_t>& bestOrder) {
    if (depth == S) {
        float score = 0;
        for (std::size_t g = 0; g < S; ++g) score += agreement[g * S + static_cast<std::size_t>(order[g])];
        if (score > best) best = score, bestOrder = order;
        return;
    }
    for (std::size_t i = 0; i < S - depth; ++i) {
        if (i == 0) {
            search(order, depth + 1, agreement, S, best, bestOrder);
        } else {
            std::swap(order[depth], order[depth + i]);
            search(order, depth + 1, agreement, S, best, bestOrder);
            std::swap(order[depth], order[depth + i]);
        }
    }
}

}  // namespace

std::vector<std::int64_t> alignment(const std::vector<float>& global, const std::vector<float>& window,
                                    std::int64_t frames, std::int64_t numSpeakers) {
    if (numSpeakers <= 0) return {};
    const auto S = static_cast<std::size_t>(numSpeakers);
    std::vector<std::int64_t> identity(S);
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0) return identity;
    const auto needed = static_cast<std::size_t>(frames) * S;
    if (global.size() < needed || window.size() < needed) return identity;
    std::vector<float> agreement(S * S, 0.0f);
    for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f)
        for (std::size_t g = 0; g < S; ++g) {
            const float a = global[f * S + g];
            if (a == 0) continue;
            for (std::size_t w = 0; w < S; ++w) agreement[g * S + w] += a * window[f * S + w];
        }
    float best = -3.4028235e38f;
    std::vector<std::int64_t> order = identity, bestOrder = identity;
    search(order, 0, agreement, S, best, bestOrder);
    std::vector<std::int64_t> result = identity;
    for (std::size_t j = 0; j < S; ++j) result[static_cast<std::size_t>(bestOrder[j])] = static_cast<std::int64_t>(j);
    return result;
}

}  // namespace vocalith::SortformerSpeakerStitcher
