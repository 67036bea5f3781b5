#include "diarization/SortformerSpeakerStitcher.hpp"

#include <numeric>
#include <utility>

namespace vocalith::SortformerSpeakerStitcher {
namespace {

void search(std::vector<std::int64_t>& order, std::size_t depth, const std::vector<float>& agreement,
            std::size_t speakers, float& best, std::vector<std::int64_t>& bestOrder) {
    if (depth == speakers) {
        float score = 0;
        for (std::size_t globalSlot = 0; globalSlot < speakers; ++globalSlot)
            score += agreement[globalSlot * speakers + static_cast<std::size_t>(order[globalSlot])];
        if (score > best) best = score, bestOrder = order;
        return;
    }
    for (std::size_t i = 0; i < speakers - depth; ++i) {
        if (i == 0) {
            search(order, depth + 1, agreement, speakers, best, bestOrder);
        } else {
            std::swap(order[depth], order[depth + i]);
            search(order, depth + 1, agreement, speakers, best, bestOrder);
            std::swap(order[depth], order[depth + i]);
        }
    }
}

}  // namespace

std::vector<std::int64_t> alignment(const std::vector<float>& global, const std::vector<float>& window,
                                    std::int64_t frames, std::int64_t numSpeakers) {
    if (numSpeakers <= 0) return {};
    const auto speakers = static_cast<std::size_t>(numSpeakers);
    std::vector<std::int64_t> identity(speakers);
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0) return identity;
    const auto needed = static_cast<std::size_t>(frames) * speakers;
    if (global.size() < needed || window.size() < needed) return identity;
    std::vector<float> agreement(speakers * speakers, 0.0f);
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(frames); ++frame)
        for (std::size_t globalSlot = 0; globalSlot < speakers; ++globalSlot) {
            const float globalValue = global[frame * speakers + globalSlot];
            if (globalValue == 0) continue;
            for (std::size_t windowSlot = 0; windowSlot < speakers; ++windowSlot)
                agreement[globalSlot * speakers + windowSlot] += globalValue * window[frame * speakers + windowSlot];
        }
    float best = -3.4028235e38f;
    std::vector<std::int64_t> order = identity, bestOrder = identity;
    search(order, 0, agreement, speakers, best, bestOrder);
    std::vector<std::int64_t> result = identity;
    for (std::size_t j = 0; j < speakers; ++j)
        result[static_cast<std::size_t>(bestOrder[j])] = static_cast<std::int64_t>(j);
    return result;
}

}  // namespace vocalith::SortformerSpeakerStitcher
