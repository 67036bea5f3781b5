#include "downmix.hpp"

#include <bit>
#include <cstring>

namespace tapedeck {

using coreaudio::SampleFormat;

bool acceptedFormat(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::U16:
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::U8:
        case SampleFormat::F32:
        case SampleFormat::F64: return true;
        default: return false;
    }
}

namespace {

template <class U>
U loadLe(const std::uint8_t* p) {
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
    return v;
}

float convert(const std::uint8_t* p, SampleFormat f) {
    switch (f) {
        case SampleFormat::I16: return static_cast<float>(static_cast<std::int16_t>(loadLe<std::uint16_t>(p))) / 32768.0f;
        case SampleFormat::U16: return (static_cast<float>(loadLe<std::uint16_t>(p)) - 32768.0f) / 32768.0f;
        case SampleFormat::I32:
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(loadLe<std::uint32_t>(p))) / 2147483648.0);
        case SampleFormat::U32:
            return static_cast<float>((static_cast<double>(loadLe<std::uint32_t>(p)) - 2147483648.0) / 2147483648.0);
        case SampleFormat::U8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        case SampleFormat::F32: return std::bit_cast<float>(loadLe<std::uint32_t>(p));
        case SampleFormat::F64: return static_cast<float>(std::bit_cast<double>(loadLe<std::uint64_t>(p)));
        default: return 0.0f;
    }
}

}  // namespace

std::vector<float> downmix_to_mono_vec(std::span<const std::uint8_t> interleaved, SampleFormat format,
                                       std::uint16_t channels) {
    std::vector<float> out;
    if (!acceptedFormat(format)) return out;
    const std::size_t width = coreaudio::bytesPerSample(format);
    const std::size_t samples = interleaved.size() / width;
    const std::uint8_t* base = interleaved.data();
    if (channels <= 1) {
        out.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) out[i] = convert(base + i * width, format);
        return out;
    }
    if (samples < channels) return out;
    const std::size_t frames = samples / channels;
    std::vector<float> energy(channels, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            const float x = convert(base + (f * channels + c) * width, format);
            energy[c] += x * x;
        }
    }
    std::size_t best = 0;
    for (std::size_t c = 1; c < channels; ++c) {
        if (energy[c] > energy[best]) best = c;
    }
    out.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) out[f] = convert(base + (f * channels + best) * width, format);
    return out;
}

}  // namespace tapedeck
