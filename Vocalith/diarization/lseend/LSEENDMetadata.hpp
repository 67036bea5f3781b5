#pragma once
// LS-EEND hyper-parameters, carried as JSON under the model's "config" metadata key.
#include <cstdint>
#include <string>

namespace vocalith {

struct LSEENDMetadata {
    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0, sampleRate = 0, maxNspks = 0, hopLength = 0, winLength = 0, nMels = 0,
                 contextSize = 0, subsampling = 0, convDelay = 0, nUnits = 0, nHeads = 0, encNLayers = 0,
                 decNLayers = 0, convKernelSize = 0;

    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nUnits / nHeads; }

    // Keys in camel or snake case, all sixteen required. Throws LSEENDError::initializationFailed
    // naming the field and its value for text that is not JSON, a missing key, a value of another
    // type, a fraction or a size out of range, and for sizes that cannot describe a model.
    static LSEENDMetadata fromJSON(const std::string& json);
    std::string toJSON() const;
    bool operator==(const LSEENDMetadata&) const = default;
};

}  // namespace vocalith
