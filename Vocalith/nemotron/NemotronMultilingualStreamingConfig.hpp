#pragma once
// Geometry and language tables of a multilingual Nemotron model folder, from its "metadata.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vocalith {

struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    NemotronMultilingualStreamingConfig() = default;
    // Reads the "metadata.json" file itself; missing keys take the defaults, "chunk_ms" and
    // "total_mel_frames" default from the chunk's mel frames, "blank_idx" from "vocab_size".
    // A key of another type or out of its range, a file that cannot be read, is empty or is not
    // JSON fail with ASRError::processingFailed naming the file (and the key); "Invalid
    // multilingual metadata.json format" is the message for a top level that is no object.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile);

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // The prompt of a language code: exact, then with "_" as "-", then "ll-RR", then the bare
    // language; the default prompt when none hits.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    // What would make the recognizer misbehave, or none.
    std::optional<std::string> validate() const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace vocalith
