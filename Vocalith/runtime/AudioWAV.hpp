#pragma once
// The bytes of a 16-bit PCM mono WAV file, as the synthesis engines return their output.
#include <cstdint>
#include <vector>

namespace vocalith {

struct AudioWAV {
    // A 44-byte header and the samples. With `normalize`, samples are first divided by their peak
    // (when it is above 0). Samples at or above 1 give 32767, at or below -1 give -32767.
    static std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize);
};

}  // namespace vocalith
