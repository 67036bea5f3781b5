#pragma once
// The decisions of the system-audio capture, free of threads and clocks so they can be driven step by
// step: mono mixing, the silence watchdog, the in-process restart limit and the orderly shutdown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace loopgrab {

inline constexpr int TARGET_SAMPLE_RATE = 48000;
inline constexpr double SILENCE_PROBE_INTERVAL_SECONDS = 1.0;
inline constexpr int SILENCE_GRACE_SECONDS = 4;
inline constexpr int MAX_SILENT_RECOVERIES = 3;
inline constexpr double SHUTDOWN_DEADLINE_SECONDS = 5.0;

// Mono floats from one interleaved buffer of `channels` channels, or from one buffer per channel.
// Nothing when the list cannot be used.
std::optional<std::vector<float>> mixToMono(const std::vector<std::vector<std::uint8_t>>& buffers,
                                            std::uint32_t channels);

class SilenceWatchdog {
public:
    enum class Action { None, Cancel, Rebuild, GiveUp };
    // One probe. otherPlaying: nothing when it cannot be told.
    Action probe(bool sawAudio, std::optional<bool> otherPlaying);
    int silentSeconds() const { return silentSeconds_; }
    int silentRecoveries() const { return silentRecoveries_; }

private:
    int silentSeconds_ = 0;
    int silentRecoveries_ = 0;
};

class RestartLimit {
public:
    using Clock = std::chrono::steady_clock;
    // The attempt number of a restart now, or nothing when the limit of 5 is passed.
    std::optional<int> next(Clock::time_point now, Clock::time_point lastStartAt);

private:
    int count_ = 0;
};

// Every normal end: stop the capture, then exit 0 — or exit 0 anyway once the deadline passes.
class OrderlyShutdown {
public:
    struct Hooks {
        std::function<void()> stopCapture;  // blocking
        std::function<void(const std::string&)> log;
        std::function<void(int status)> exit;
        // Runs `block` after `delay` on some other thread.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> block)> after;
        // Runs `block` on some other thread now.
        std::function<void(std::function<void()> block)> detach;
    };
    explicit OrderlyShutdown(Hooks hooks) : hooks_(std::move(hooks)) {}
    // Only the first call proceeds; never waits and never writes a frame.
    void begin(const std::string& reason);

private:
    void exitOnce();
    Hooks hooks_;
    std::mutex shutdownLock_;
    bool shutdownBegun_ = false;
    std::mutex exitQueue_;
    bool exited_ = false;
};

}  // namespace loopgrab
