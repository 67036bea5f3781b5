#pragma once
// The chunked diarizer's stand-ins decide by the audio: in frames of 270 samples (0.016875 s) the
// mean picks the powerset class (0.1 = local speaker 0, 0.2 = speaker 1, 0.3 = speaker 2,
// 0.4 = speakers 0 and 1, 0 = nobody) and a tone of k x 16000/270 Hz (k = 10, 20, 30, 40; whole
// periods per frame) is the voice that the embedding follows.
#include <cmath>
#include <filesystem>
#include <vector>

namespace onlinetest {

constexpr std::size_t frameSamples = 270;
constexpr std::size_t chunkSamples = 160000;

inline std::filesystem::path modelsDir() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "online"; }
inline std::filesystem::path variantsDir() {
    return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "online-variants";
}
inline std::filesystem::path campDir(const char* name = "campplus") {
    return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / name;
}

// Frames [from, to) of `audio` (frame 0 at `base`) set to `level` plus the voice `k` (0 for none).
inline void paint(std::vector<float>& audio, std::size_t from, std::size_t to, float level, int k, std::size_t base = 0,
                  float amplitude = 0.05f) {
    const std::size_t end = std::min(audio.size(), base + to * frameSamples);
    for (std::size_t i = base + from * frameSamples; i < end; ++i) {
        const double phase = 2.0 * M_PI * k * static_cast<double>(i - base) / static_cast<double>(frameSamples);
        audio[i] = level + (k ? amplitude * static_cast<float>(std::sin(phase)) : 0.0f);
    }
}

inline float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float s = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
    return s;
}
inline float norm(const std::vector<float>& a) { return std::sqrt(dot(a, a)); }
inline float cosine(const std::vector<float>& a, const std::vector<float>& b) { return dot(a, b) / (norm(a) * norm(b)); }

}  // namespace onlinetest
