#pragma once
// The sample rates a real recording can have. A header stating a rate outside them is damaged, and
// converting from such a rate would cost seconds and gigabytes (a 1 Hz file becomes 16,000 output
// samples per input sample), so readers refuse it before building any converter.
namespace tavro {

inline constexpr double kMinimumRecordingSampleRate = 1000.0;
inline constexpr double kMaximumRecordingSampleRate = 768000.0;

// False for NaN as well.
constexpr bool isRecordingSampleRate(double rate) {
    return rate >= kMinimumRecordingSampleRate && rate <= kMaximumRecordingSampleRate;
}

}  // namespace tavro
