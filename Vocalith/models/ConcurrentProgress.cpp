#include "models/ConcurrentProgress.hpp"

#include <algorithm>
#include <utility>

namespace vocalith {

std::shared_ptr<ConcurrentProgress> ConcurrentProgress::make(ProgressReporter reporter, std::int64_t totalBytes,
                                                             int totalFiles) {
    return std::shared_ptr<ConcurrentProgress>(new ConcurrentProgress(std::move(reporter), totalBytes, totalFiles));
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

std::optional<ByteCallback> ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return std::nullopt;
    return ByteCallback([self = shared_from_this(), fileIndex](std::int64_t bytes, std::int64_t) {
        if (self->totalBytes_ < 1) return;  // with no sizes known only finished files count
        std::lock_guard lock(self->mutex_);
        self->state_.inFlightBytes[fileIndex] = bytes;
        self->emitLocked(self->state_.completedFiles);
    });
}

int ConcurrentProgress::markFileCompleted(int fileIndex, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes += std::max<std::int64_t>(0, bytes);
    state_.completedFiles += 1;
    emitLocked(state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
    std::int64_t done = state_.completedBytes;
    for (const auto& [index, bytes] : state_.inFlightBytes) done += bytes;
    double fraction;
    if (totalFiles_ < 1) {
        fraction = 1.0;
    } else if (totalBytes_ >= 1) {
        fraction = static_cast<double>(done) / static_cast<double>(totalBytes_);
    } else {
        fraction = static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_);
    }
    fraction = std::min(1.0, fraction);
    state_.maxFraction = std::max(state_.maxFraction, fraction * reporter_.downloadPhaseWeight);
    if (reporter_.handler)
        reporter_.handler(DownloadProgress{state_.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
}

}  // namespace vocalith
