#include "capture/SampleEncoding.hpp"

#include <algorithm>
#include <cmath>

namespace capture {

namespace {
// x < 1 scales the value clamped at -1; everything else (>= 1, NaN) is full scale.
float scaled(float x) { return x < 1.0f ? std::max(x, -1.0f) * 32767.0f : 32767.0f; }
}  // namespace

std::int16_t pcm16Truncated(float x) { return static_cast<std::int16_t>(std::trunc(scaled(x))); }

std::int16_t pcm16Rounded(float x) { return static_cast<std::int16_t>(std::round(scaled(x))); }

}  // namespace capture
