#pragma once
// Entry point of the multilingual Chatterbox engine: owns the loaded bundle for its lifetime,
// loads it on first need and turns one text into 24 kHz mono samples. Every operation holds the
// manager's lock for its whole run.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/DownloadProgress.hpp"

namespace vocalith {

struct ChatterboxModels;

class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    ChatterboxManager();
    // Loads from another cache root than the synthesis model cache (the folder holding
    // "chatterbox-multilingual").
    explicit ChatterboxManager(std::filesystem::path cacheRoot);
    ~ChatterboxManager();
    ChatterboxManager(const ChatterboxManager&) = delete;
    ChatterboxManager& operator=(const ChatterboxManager&) = delete;

    void initialize(const ProgressHandler& progressHandler = {});
    Audio synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, std::uint64_t seed);

    // The log line of one finished synthesis.
    static std::string timingLine(std::size_t sampleCount, int speechTokenCount, double prefillSeconds,
                                  double decodeSeconds, int sampledTokenCount, double flowSeconds,
                                  double vocoderSeconds);

private:
    void initializeLocked(const ProgressHandler& progressHandler);

    std::mutex mutex_;
    std::optional<std::filesystem::path> cacheRoot_;
    std::unique_ptr<ChatterboxModels> models_;
};

}  // namespace vocalith
