#pragma once
// Shared pieces of the Nemotron tests: the stand-in model sets and their chunk of audio.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace nemotrontest {

// One chunk of the stand-in sets, in samples: 16 mel frames, two encoder frames.
inline constexpr std::size_t kChunk = 2560;

// A folder of the multilingual stand-in set.
inline std::filesystem::path folder(const std::string& name) {
    return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "nemotron_multilingual" / name;
}

inline std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace nemotrontest
