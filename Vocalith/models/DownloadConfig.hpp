#pragma once
// Settings of one download: the request timeout, the stall watchdog and the sub-folder concurrency;
// and what one hub request may take, by kind.
#include <cstdint>

namespace vocalith {

struct DownloadConfig {
    double timeout = 1800;                 // seconds, every file request
    std::int64_t minStallBytes = 1048576;  // least bytes per stall window; below 1 disables the watchdog
    double stallWindow = 120;              // seconds; 0 or less disables the watchdog
    int maxConcurrentFiles = 4;            // sub-folder downloads only
    // seconds a whole listing may take, every page and folder of it (one page has its own deadline
    // besides); a big repository on a slow hub lists in minutes
    double listingDeadline = 1800;

    static const DownloadConfig& defaultConfig() {
        static const DownloadConfig value{};
        return value;
    }
};

// What one hub request may take besides its idle timeout: the stall watchdog (at least
// `minStallBytes` in every `stallWindow` seconds, as a download's settings say) and an overall
// deadline in seconds for its kind. A listing page and an answer taken whole are small (a page of
// a thousand entries is well under a megabyte); a file transfer's attempt that runs out of time is
// resumed by the next.
struct RequestLimits {
    std::int64_t minStallBytes = 1048576;
    double stallWindow = 120;
    double deadline = 1800;
    // Whether a failed request is tried again, so that a stall says so or not.
    bool retryFollows = false;

    static constexpr double listingPageDeadline = 600;
    static constexpr double answerDeadline = 1800;
    static constexpr double fileTransferDeadline = 86400;

    static RequestLimits listingPage(const DownloadConfig& config = DownloadConfig::defaultConfig()) {
        return {config.minStallBytes, config.stallWindow, listingPageDeadline};
    }
    static RequestLimits answer(const DownloadConfig& config = DownloadConfig::defaultConfig()) {
        return {config.minStallBytes, config.stallWindow, answerDeadline};
    }
    static RequestLimits fileTransfer(const DownloadConfig& config = DownloadConfig::defaultConfig()) {
        return {config.minStallBytes, config.stallWindow, fileTransferDeadline};
    }
};

}  // namespace vocalith
