#pragma once
// The chunk of predictions a caller hands a timeline, and what one timeline operation reports.
#include <cstdint>
#include <vector>

#include "diarization/online/DiarizerSegment.hpp"

namespace vocalith {

struct DiarizerChunkResult {
    std::int64_t startFrame = 0;  // absolute index of the first finalized frame
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // 0 outside the chunk's frames or speakers.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;  // finalized by this operation
    std::vector<DiarizerSegment> tentativeSegments;  // every tentative segment now current
    DiarizerChunkResult chunkResult;
};

}  // namespace vocalith
