#pragma once
// Time as tapedeck sees it: one monotonic clock for deadlines and audio gaps (so a wall-clock step can
// neither fake a stall nor hide one), and sleeping. Tests substitute a virtual clock.
#include <chrono>
#include <cstdint>
#include <string>

namespace tapedeck {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual void sleepFor(Duration d) = 0;

    // Whole milliseconds of now() since the clock's epoch (the system's boot for the real clock).
    std::int64_t monotonicMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    }
};

class SystemClock final : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration d) override;
};

// "702.481ms", "3.000512s", "2s".
std::string formatDuration(Clock::Duration d);

}  // namespace tapedeck
