#pragma once
// Aggregates the byte callbacks of files transferred at the same time into one fraction that
// never goes backwards.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "models/ProgressReporter.hpp"

namespace vocalith {

class ConcurrentProgress : public std::enable_shared_from_this<ConcurrentProgress> {
public:
    // Made shared so that callbacks handed to transfers keep it alive.
    static std::shared_ptr<ConcurrentProgress> make(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    // Nothing without a handler.
    std::optional<ByteCallback> liveBytesCallback(int fileIndex);
    // Returns the number of finished files after this one. Negative sizes count as 0.
    int markFileCompleted(int fileIndex, std::int64_t bytes);

    std::int64_t totalBytes() const { return totalBytes_; }
    int totalFiles() const { return totalFiles_; }

private:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    void emitLocked(int phaseFiles);

    std::mutex mutex_;
    Counters state_;
    const ProgressReporter reporter_;
    const std::int64_t totalBytes_;
    const int totalFiles_;
};

}  // namespace vocalith
