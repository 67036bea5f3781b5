#pragma once
// Time as tapedeck sees it: a monotonic clock for deadlines, the wall clock for audio time stamps, and
// sleeping. Tests substitute a virtual clock.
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
    // Milliseconds since 1970-01-01 00:00 UTC; negative when the clock reads earlier.
    virtual std::int64_t wallMs() = 0;
    virtual void sleepFor(Duration d) = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    std::int64_t wallMs() override;
    void sleepFor(Duration d) override;
};

// "702.481ms", "3.000512s", "2s".
std::string formatDuration(Clock::Duration d);

}  // namespace tapedeck
