#include "models/ProgressReporter.hpp"

#include <algorithm>

namespace vocalith {

std::optional<ByteCallback> ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                                int fileIndex, int totalFiles) const {
    if (!handler) return std::nullopt;
    return ByteCallback([handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
                         totalFiles](std::int64_t bytes, std::int64_t) {
        const std::int64_t done = baseBytes + bytes;
        if (totalBytes < 1) return;
        const double fraction =
            totalFiles < 1 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(totalBytes));
        handler(DownloadProgress{fraction * weight, DownloadPhase::downloading(fileIndex, totalFiles)});
    });
}

}  // namespace vocalith
