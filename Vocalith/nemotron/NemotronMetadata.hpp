#pragma once
// The typed values of a Nemotron "metadata.json": what each key holds when it has the type the
// configurations accept. Keys of any other type are simply absent here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct NemotronMetadata {
    std::map<std::string, std::int64_t> integers;                      // integral numbers
    std::map<std::string, std::vector<std::int64_t>> integerArrays;    // arrays of integral numbers only
    std::map<std::string, std::map<std::string, std::int64_t>> tables;  // objects of integral numbers only

    // Reads and parses the file. A read failure and a JSON syntax error pass through; a top level
    // that is not an object fails with ASRError::processingFailed(invalidFormatMessage).
    static NemotronMetadata read(const std::filesystem::path& file, const std::string& invalidFormatMessage);

    std::int64_t integer(const std::string& key, std::int64_t fallback) const;
    std::vector<std::int64_t> integerArray(const std::string& key, std::vector<std::int64_t> fallback) const;
};

// What is wrong with the geometry both configurations share, or none. Values outside these ranges
// would make the chunk loop spin, a copy run past its array, or an id not fit the models' inputs.
struct NemotronGeometry {
    std::int64_t melFeatures, chunkMelFrames, chunkMs, preEncodeCache, totalMelFrames, vocabSize, blankIdx,
        encoderDim, decoderHidden, decoderLayers;
    const std::vector<std::int64_t>& cacheChannelShape;
    const std::vector<std::int64_t>& cacheTimeShape;
};
std::optional<std::string> validateNemotronGeometry(const NemotronGeometry& geometry);

}  // namespace vocalith
