#include "streaming/UnifiedTokenTimings.hpp"

#include <algorithm>
#include <limits>

namespace vocalith {

std::string unifiedPieceText(const std::string& piece) {
    static const std::string mark = "\xE2\x96\x81";
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, mark.size(), mark) == 0) {
            out.push_back(' ');
            i += mark.size();
        } else {
            out.push_back(piece[i++]);
        }
    }
    return out;
}

bool appendUnifiedTokenTiming(std::vector<TokenTiming>& timings, std::int64_t tokenId, std::int64_t frame,
                              float probability, double secondsPerFrame,
                              const Vocabulary& vocabulary) {
    if (tokenId < std::numeric_limits<int>::min() || tokenId > std::numeric_limits<int>::max()) return false;
    const auto found = vocabulary.find(static_cast<int>(tokenId));
    if (found == vocabulary.end()) return false;
    const double start = static_cast<double>(frame) * secondsPerFrame;
    if (!timings.empty() && start < timings.back().endTime) {
        timings.back().endTime = std::max(start, timings.back().startTime);
    }
    timings.emplace_back(unifiedPieceText(found->second), static_cast<int>(tokenId), start, start + secondsPerFrame,
                         probability);
    return true;
}

std::vector<TokenTiming> unifiedTokenTimings(const std::vector<UnifiedDecodedToken>& tokens, double secondsPerFrame,
                                             const Vocabulary& vocabulary,
                                             std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& t : tokens) {
        appendUnifiedTokenTiming(timings, t.token, t.timestamp, t.confidence, secondsPerFrame, vocabulary);
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

}  // namespace vocalith
