#pragma once
// Float samples (nominal range -1..1) to signed 16-bit, as the timed writers encode them: scaled by
// 32767, values at or above 1 and NaN give 32767, values at or below -1 give -32767 (never -32768).
#include <cstdint>

namespace capture {

// Truncated toward zero (the meeting microphone's encoding).
std::int16_t pcm16Truncated(float x);
// Rounded to nearest, halves away from zero (the system-audio encoding).
std::int16_t pcm16Rounded(float x);

}  // namespace capture
