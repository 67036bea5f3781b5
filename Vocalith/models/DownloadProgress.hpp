#pragma once
// The progress value every progress handler of the package receives, and the byte callbacks of
// single transfers.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vocalith {

struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };

    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling

    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;  // of the whole operation the handler was given for
    DownloadPhase phase;

    bool operator==(const DownloadProgress&) const = default;
};

// Called from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;
// Bytes now in the partial file (from its start) and the expected total, -1 when unknown.
using ByteCallback = std::function<void(std::int64_t bytes, std::int64_t expectedTotal)>;

}  // namespace vocalith
