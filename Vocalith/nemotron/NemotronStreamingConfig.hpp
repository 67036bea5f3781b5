#pragma once
// Geometry of an English Nemotron model folder, from its "metadata.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    NemotronStreamingConfig() = default;
    // Reads the "metadata.json" file itself; missing keys take the reader's defaults (a 1120 ms
    // chunk). A key of another type or out of its range, a file that cannot be read, is empty or
    // is not JSON fail with ASRError::processingFailed naming the file (and the key);
    // "Invalid metadata.json format" is the message for a top level that is no object.
    explicit NemotronStreamingConfig(const std::filesystem::path& metadataFile);

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
    // What would make the recognizer misbehave, or none.
    std::optional<std::string> validate() const;

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace vocalith
