#pragma once
// Shared pieces of the unified recognizer tests: the stand-in set and audio it hears as speech.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace unifiedtest {

inline const std::filesystem::path modelFolder = std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "parakeet-unified-en-0.6b";

// A 400 Hz square wave of amplitude 0.1.
inline std::vector<float> squareWave(std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = (i % 40) < 20 ? 0.1f : -0.1f;
    return s;
}

}  // namespace unifiedtest
