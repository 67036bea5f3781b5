#include "diarization/offline/VBxOutput.hpp"

#include <set>

namespace vocalith {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    std::int64_t n = 0;
    for (double w : pi)
        if (w > activeClusterEpsilon) ++n;
    return n;
}

std::int64_t VBxOutput::assignedClusterCount() const {
    if (gamma.empty()) return activeClusterCount();
    std::set<std::size_t> seen;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t i = 1; i < row.size(); ++i)
            if (row[best] < row[i]) best = i;
        seen.insert(best);
    }
    return seen.empty() ? activeClusterCount() : static_cast<std::int64_t>(seen.size());
}

}  // namespace vocalith
