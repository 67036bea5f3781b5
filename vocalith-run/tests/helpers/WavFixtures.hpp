#pragma once
// WAV images whose samples the tiny generated Parakeet models decode into known text.
#include <cstdint>
#include <string>
#include <vector>

#include "asr/AsrTestSupport.hpp"

namespace vocalith_run::testing {

// v3 vocabulary of the tiny set: 100 "▁hello", 101 "▁world", 506 "▁the", 7883 ".".
inline asrtest::Answer tok(int token) {
    asrtest::Answer a{token, 1, 0.9f};
    a.once = true;
    return a;
}

template <class T>
inline void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A mono 32-bit float WAV image at 16 kHz: the tiny encoder reads the answers from the samples.
inline std::string floatWav(const std::vector<float>& samples) {
    std::string out;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    out += "RIFF";
    put<std::uint32_t>(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 3);
    put<std::uint16_t>(out, 1);
    put<std::uint32_t>(out, 16000);
    put<std::uint32_t>(out, 16000 * 4);
    put<std::uint16_t>(out, 4);
    put<std::uint16_t>(out, 32);
    out += "data";
    put<std::uint32_t>(out, dataBytes);
    for (float s : samples) put<float>(out, s);
    return out;
}

// "hello world." then, a second later, "the".
inline std::string speechWav() {
    return floatWav(asrtest::scriptedAudio(48000, {{4, tok(100)}, {8, tok(101)}, {10, tok(7883)}, {25, tok(506)}}));
}

}  // namespace vocalith_run::testing
