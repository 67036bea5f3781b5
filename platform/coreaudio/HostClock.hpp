#pragma once
// The host clock that capture time stamps are given in: a monotonic tick count with a time base that
// turns ticks into nanoseconds (ns = ticks * numerator / denominator).
#include <cstdint>

namespace coreaudio {

struct HostTimeBase {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
};

std::uint64_t hostTimeNow();
HostTimeBase hostTimeBase();

}  // namespace coreaudio
