#pragma once
// A progress handler with the share of the range its download phase owns; makes the byte
// callback of one file of a download that fetches its files one after another.
#include <cstdint>
#include <optional>

#include "models/DownloadProgress.hpp"

namespace vocalith {

struct ProgressReporter {
    ProgressHandler handler;           // may be empty
    double downloadPhaseWeight = 1.0;  // 0 to 1

    // Nothing without a handler.
    std::optional<ByteCallback> liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                  int totalFiles) const;
};

}  // namespace vocalith
