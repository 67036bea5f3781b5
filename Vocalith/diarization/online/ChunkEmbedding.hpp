#pragma once
// One local speaker's embedding in one window of the batch pipeline, with its PLDA features and
// the label the run gave it.
#include <cstdint>
#include <string>
#include <vector>

namespace vocalith {

struct ChunkEmbedding {
    // A keyed JSON object of the seven fields, in field order.
    std::string encodeJSON() const;
    // Requires all seven keys; other keys are ignored. Throws std::invalid_argument.
    static ChunkEmbedding decodeJSON(const std::string& text);

    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

}  // namespace vocalith
