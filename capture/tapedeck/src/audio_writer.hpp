#pragma once
// The writer thread of one capture: mono blocks at the device rate in, 16 kHz PCM16 type-2 frames out,
// then "drain-complete" and a completion message.
#include "capture/Channel.hpp"
#include "diagnostics.hpp"
#include "stdout_writer.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tapedeck {

inline constexpr std::uint32_t kOutputRate = 16000;

struct AudioChunk {
    std::vector<float> samples;
    bool endOfStream = false;  // the marker a requested stop sends after the last block
};
struct Completion {};

// -1..1 to signed 16-bit: clamped, scaled by 32767, truncated toward zero; NaN gives 0.
std::int16_t pcm16(float x);

// Each block on its own: linear interpolation from `inputRate` to 16 kHz; one output sample or none
// gives an empty block; an empty block or a rate of 0 is returned unchanged.
std::vector<float> linear_resample_mono(std::span<const float> block, std::uint32_t inputRate);

// Converts and writes one type-2 frame; a failed write prints one diagnostic.
void write_audio_chunk(std::span<const float> block, StdoutWriter& out, const Log& log);

void writer_loop(capture::Receiver<AudioChunk> audio, std::shared_ptr<StdoutWriter> out, std::uint32_t inputRate,
                 capture::Sender<Completion> completion, Log log);

// Block sizes of the FFT path, in the order they are tried.
inline constexpr std::size_t kResamplerBlock = 1024;
inline constexpr std::size_t kFallbackResamplerBlock = 512;

}  // namespace tapedeck
