#pragma once
// Captured buffers to one mono block of 32-bit floats: the loudest channel of each buffer is kept
// (not a mix), so a silent or dead channel never halves the level of a live one.
#include "coreaudio/AudioFormat.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tapedeck {

// Formats tapedeck converts; the others fail the start.
bool acceptedFormat(coreaudio::SampleFormat format);

// Interleaved little-endian samples of `format` with `channels` per frame. Channel count 0 or 1:
// every sample; otherwise the channel with the greatest energy (lowest index among equals), over
// whole frames only. An unaccepted format gives an empty block.
std::vector<float> downmix_to_mono_vec(std::span<const std::uint8_t> interleaved, coreaudio::SampleFormat format,
                                       std::uint16_t channels);

}  // namespace tapedeck
