#pragma once
// Sample formats and stream configurations of audio devices.
#include <cstdint>
#include <string_view>

namespace coreaudio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// Short lower-case name ("i16", "u8", "f32", ...), used in diagnostics.
std::string_view shortName(SampleFormat format);
// Bytes one sample takes in an interleaved buffer (24-bit samples are packed in 3 bytes).
unsigned bytesPerSample(SampleFormat format);

// One stream's format: interleaved samples of `format`, `channels` per frame, `sampleRate` frames a second.
struct StreamConfig {
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 16000;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const StreamConfig&) const = default;
};

// A range of configurations a device accepts.
struct SupportedConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t minSampleRate = 0;
    std::uint32_t maxSampleRate = 0;
    SampleFormat format = SampleFormat::F32;
};

}  // namespace coreaudio
