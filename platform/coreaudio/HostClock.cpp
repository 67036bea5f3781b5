#include "coreaudio/HostClock.hpp"

#include <ctime>

namespace coreaudio {

std::uint64_t hostTimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

HostTimeBase hostTimeBase() { return {1, 1}; }

}  // namespace coreaudio
