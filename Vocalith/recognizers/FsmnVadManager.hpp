#pragma once
// Offline voice activity detection with the FSMN model: every 10 ms frame is scored for silence,
// then a sliding-window state machine turns the frame decisions into segments.
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "models/DownloadProgress.hpp"
#include "recognizers/FsmnVadModels.hpp"
#include "recognizers/FsmnVadSegment.hpp"

namespace vocalith {

class FsmnVadManager {
public:
    static constexpr int samplesPerFrame = 160;
    static constexpr int largestBucket = 3072;
    // Feature frames of a chunk stay below the largest bucket.
    static constexpr int chunkSamples = (largestBucket - 20) * samplesPerFrame;

    explicit FsmnVadManager(FsmnVadModels models);
    static FsmnVadManager load(const ProgressHandler& progressHandler = {});

    std::vector<FsmnVadSegment> detect(const std::vector<float>& audio);
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);

    // The joining of overlapping chunk scores and the segment decision, exposed for tests.
    using ChunkScorer = std::function<std::vector<float>(std::size_t start, std::size_t end)>;
    static std::vector<float> concatenateChunks(std::size_t sampleCount, const ChunkScorer& score);
    static std::vector<FsmnVadSegment> decide(const std::vector<float>& silence);

private:
    std::vector<float> chunkSilence(const std::vector<float>& samples) const;
    std::vector<float> silenceProbabilities(const std::vector<float>& audio) const;

    FsmnVadModels models_;
    std::mutex mutex_;
};

}  // namespace vocalith
