#pragma once
// Shared pieces of the NeuTTS tests: tokenizer files written on the spot, and the generated
// stand-in bundles (tools/testmodels/gen_tts_neutts.py) copied into a scratch cache root.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace neuttstest {

namespace fs = std::filesystem;

// Constants of the stand-in bundle.
inline constexpr int s0 = 320;
inline constexpr int endId = 303;
inline constexpr int hop = 4;

inline fs::path variant(const std::string& name) {
    return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_neutts" / name / "neutts-2e";
}

// Copies a stand-in variant to <root>/neutts-2e and returns that folder.
inline fs::path install(const std::string& name, const fs::path& root) {
    const fs::path target = root / "neutts-2e";
    fs::create_directories(root);
    fs::copy(variant(name), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return target;
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace neuttstest
