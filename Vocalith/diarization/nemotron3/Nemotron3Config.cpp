#include "diarization/nemotron3/Nemotron3Config.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vocalith {

namespace nemotron3 {

std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r) || r < 0) {
        std::fputs("Nemotron-3: size arithmetic overflowed\n", stderr);
        std::abort();
    }
    return r;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r) || r < 0) {
        std::fputs("Nemotron-3: size arithmetic overflowed\n", stderr);
        std::abort();
    }
    return r;
}

}  // namespace nemotron3

using nemotron3::checkedAdd;
using nemotron3::checkedMul;

std::int64_t Nemotron3Config::chunkEncFrames() const {
    return checkedAdd(checkedAdd(chunkLen, chunkLeftContext), chunkRightContext);
}
std::int64_t Nemotron3Config::chunkMelFrames() const { return checkedMul(chunkEncFrames(), subsamplingFactor); }
std::int64_t Nemotron3Config::packedFrames() const {
    return checkedAdd(checkedAdd(spkcacheLen, fifoLen), chunkEncFrames());
}
double Nemotron3Config::chunkSeconds() const {
    return static_cast<double>(checkedMul(chunkLen, subsamplingFactor)) * 0.01;
}
double Nemotron3Config::latencySeconds() const {
    return static_cast<double>(checkedMul(checkedAdd(chunkLen, chunkRightContext), subsamplingFactor)) * 0.01;
}

#define VOCALITH_NEMOTRON3_PRESET(fn, len, rc, fifo, cache, period, file)                  \
    const Nemotron3Config& Nemotron3Config::fn() {                                         \
        static const Nemotron3Config c(len, 0, rc, fifo, cache, period, file, false);      \
        return c;                                                                          \
    }
VOCALITH_NEMOTRON3_PRESET(offline, 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(low, 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(veryLow, 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(ultraLow, 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(fast, 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(efficient, 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(fast24, 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(fast32, 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc")
VOCALITH_NEMOTRON3_PRESET(fast128, 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc")
#undef VOCALITH_NEMOTRON3_PRESET

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view int8 = "-int8";
    if (name.size() >= int8.size() && name.substr(name.size() - int8.size()) == int8) {
        if (auto base = preset(name.substr(0, name.size() - int8.size()))) {
            std::string& file = base->modelFileName;
            constexpr std::string_view ext = ".mlmodelc";
            std::string out;
            for (std::size_t i = 0; i < file.size();) {
                if (file.compare(i, ext.size(), ext) == 0) {
                    out += "_int8.mlmodelc";
                    i += ext.size();
                } else {
                    out += file[i++];
                }
            }
            file = std::move(out);
            return base;
        }
    }
    using Get = const Nemotron3Config& (*)();
    static constexpr std::array<std::pair<std::string_view, Get>, 9> named{{{"offline", &offline},
                                                                            {"low", &low},
                                                                            {"verylow", &veryLow},
                                                                            {"ultra", &ultraLow},
                                                                            {"fast", &fast},
                                                                            {"fast24", &fast24},
                                                                            {"fast32", &fast32},
                                                                            {"fast128", &fast128},
                                                                            {"efficient", &efficient}}};
    for (const auto& [n, get] : named)
        if (n == name) return get();
    struct Split {
        std::string_view name;
        std::int64_t chunkLen;
        std::string_view file;
    };
    static constexpr std::array<Split, 6> split{{{"fast32-split", 32, "Nemotron3Diarizer_s32_split.mlmodelc"},
                                                {"fast32-split-w8a8", 32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"},
                                                {"c128-split", 128, "Nemotron3Diarizer_c128_split.mlmodelc"},
                                                {"c128-split-w8a8", 128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"},
                                                {"c192-split", 192, "Nemotron3Diarizer_c192_split.mlmodelc"},
                                                {"c256-split", 256, "Nemotron3Diarizer_c256_split.mlmodelc"}}};
    for (const auto& s : split)
        if (s.name == name) return Nemotron3Config(s.chunkLen, 0, 4, 40, 264, 40, std::string(s.file), true);
    return std::nullopt;
}

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(static_cast<std::size_t>(checkedMul(c.spkcacheLen, Nemotron3Config::preEncoderDims)), 0.0f),
      spkcachePreds(static_cast<std::size_t>(checkedMul(c.spkcacheLen, Nemotron3Config::numSpeakers)), 0.0f),
      fifo(static_cast<std::size_t>(checkedMul(c.fifoLen, Nemotron3Config::preEncoderDims)), 0.0f),
      fifoPreds(static_cast<std::size_t>(checkedMul(c.fifoLen, Nemotron3Config::numSpeakers)), 0.0f) {}

}  // namespace vocalith
