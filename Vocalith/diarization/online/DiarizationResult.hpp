#pragma once
// What a diarization run returns: the segments, and where the producer offers them, the speaker
// database, the per-window embeddings and the stage times.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diarization/online/ChunkEmbedding.hpp"
#include "diarization/online/PipelineTimings.hpp"
#include "diarization/online/TimedSpeakerSegment.hpp"

namespace vocalith {

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace vocalith
