#pragma once
// The voice activity stand-in scores a window by its largest |sample| (capped at 1), counts
// windows in its hidden state and echoes the context it was given in its cell state.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "vad/VadManager.hpp"

namespace vadtest {

inline std::filesystem::path vadDir() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "vad"; }

inline std::shared_ptr<platform::coreml::MLModel> loadVad(
    const std::string& bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc") {
    return platform::coreml::MLModel::load(vadDir() / bundle);
}

inline std::unique_ptr<vocalith::VadManager> makeVad(float threshold = 0.85f,
                                                     const std::string& bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc") {
    vocalith::VadConfig config;
    config.defaultThreshold = threshold;
    return std::make_unique<vocalith::VadManager>(config, loadVad(bundle));
}

// Windows of 4096 samples, each a 440 Hz tone whose peak is the given level (0: silence).
inline std::vector<float> windowsOfLevels(const std::vector<float>& levels) {
    std::vector<float> out;
    out.reserve(levels.size() * 4096);
    for (float level : levels) {
        for (int i = 0; i < 4096; ++i) {
            // Starts on a crest so every window reaches its level exactly.
            out.push_back(level * static_cast<float>(std::cos(2.0 * M_PI * 440.0 * i / 16000.0)));
        }
    }
    return out;
}

}  // namespace vadtest
