#pragma once
// Settings of one download: the request timeout, the stall watchdog and the sub-folder concurrency.
#include <cstdint>

namespace vocalith {

struct DownloadConfig {
    double timeout = 1800;               // seconds, every file request
    std::int64_t minStallBytes = 1048576;  // least bytes per stall window; below 1 disables the watchdog
    double stallWindow = 120;            // seconds; 0 or less disables the watchdog
    int maxConcurrentFiles = 4;          // sub-folder downloads only

    static const DownloadConfig& defaultConfig() {
        static const DownloadConfig value{};
        return value;
    }
};

}  // namespace vocalith
