#pragma once
// Entry point of the Chatterbox Nano engine: holds the output capacity chosen at construction and,
// once loaded, the model bundle of that capacity for its lifetime; loads it on first need and turns
// one text into 24 kHz mono samples. Every operation holds the manager's lock for its whole run.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/DownloadProgress.hpp"
#include "tts/chatterbox/ChatterboxNanoOutputCapacity.hpp"

namespace vocalith {

struct ChatterboxNanoModels;

class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };

    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity);
    // Loads from another cache root than the synthesis model cache (the folder holding
    // "chatterbox-nano").
    ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, std::filesystem::path cacheRoot);
    ~ChatterboxNanoManager();
    ChatterboxNanoManager(const ChatterboxNanoManager&) = delete;
    ChatterboxNanoManager& operator=(const ChatterboxNanoManager&) = delete;

    void initialize(const ProgressHandler& progressHandler = {});
    // The sampling values are used as given; ChatterboxNanoConstants holds the recommended ones.
    Audio synthesize(const std::string& text, float temperature, std::int64_t topK, float topP,
                     float repetitionPenalty, std::uint64_t seed);

private:
    void initializeLocked(const ProgressHandler& progressHandler);

    std::mutex mutex_;
    const ChatterboxNanoOutputCapacity outputCapacity_;
    std::optional<std::filesystem::path> cacheRoot_;
    std::unique_ptr<ChatterboxNanoModels> models_;
};

}  // namespace vocalith
