#pragma once
// The entry to the NeuTTS-2E engine: loads the model bundle once (downloading it when needed),
// then speaks texts as one of the speaker presets. Calls are serialised on one lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/DownloadProgress.hpp"
#include "tts/neutts/NeuTtsModels.hpp"

namespace vocalith {

class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;  // mono
        int sampleRate = 0;          // always NeuTtsConstants::sampleRate
    };

    NeuTtsManager() = default;
    NeuTtsManager(const NeuTtsManager&) = delete;
    NeuTtsManager& operator=(const NeuTtsManager&) = delete;

    // Loads the bundle from the default cache unless already loaded. Errors pass through and
    // leave the manager without models.
    void initialize(const ProgressHandler& progressHandler = {});

    // Loads first when needed (without a progress handler).
    Audio synthesize(const std::string& text, const std::string& speaker, const std::string& emotion, float temperature,
                     int topK, std::uint64_t seed);

    bool isLoaded() const;

private:
    void initializeLocked(const ProgressHandler& progressHandler);

    mutable std::mutex mutex_;
    std::optional<NeuTtsModels> models_;
};

}  // namespace vocalith
