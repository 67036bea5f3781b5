#pragma once
// Internal: moving samples between PCM buffers and float planes (one vector per channel).
#include <cstdint>
#include <vector>

#include "avfoundation/AVAudioPCMBuffer.hpp"

namespace platform::avfoundation::detail {

// Appends frames [from, from + count) of every channel of `buffer` to `planes` as floats.
void appendAsFloat(const AVAudioPCMBuffer& buffer, AVAudioFrameCount from, AVAudioFrameCount count,
                   std::vector<std::vector<float>>& planes);

// Writes planes[c][offset .. offset + count) into frames [at, at + count) of `buffer`, converting to its
// sample type (integers are clamped to [-1, 1] and scaled, rounding to nearest).
void storeFromFloat(const std::vector<std::vector<float>>& planes, std::size_t offset, AVAudioFrameCount count,
                    AVAudioPCMBuffer& buffer, AVAudioFrameCount at);

// Maps float planes from one channel count to another: N to 1 is the equal-weight mean, 1 to N a copy
// into every channel, otherwise channel c takes source channel c (zeros when there is none).
std::vector<std::vector<float>> remapChannels(std::vector<std::vector<float>>&& planes, std::uint32_t channels);

}  // namespace platform::avfoundation::detail
