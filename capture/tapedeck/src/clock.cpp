#include "clock.hpp"

#include <cstdio>
#include <thread>

namespace tapedeck {

void SystemClock::sleepFor(Duration d) { std::this_thread::sleep_for(d); }

std::string formatDuration(Clock::Duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    auto fmt = [](double value, long long divisor, const char* unit) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", value / static_cast<double>(divisor));
        std::string s(buf);
        // Keep what the value needs: 2s, 702.481ms.
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s + unit;
    };
    const double v = static_cast<double>(ns);
    if (ns >= 1'000'000'000LL) return fmt(v, 1'000'000'000LL, "s");
    if (ns >= 1'000'000LL) return fmt(v, 1'000'000LL, "ms");
    if (ns >= 1'000LL) return fmt(v, 1'000LL, "µs");
    return std::to_string(ns) + "ns";
}

}  // namespace tapedeck
