// The small records of the timeline: chunk probabilities and the error's text.
#include <string>

#include "diarization/online/DiarizerTimelineError.hpp"
#include "diarization/online/DiarizerTimelineUpdate.hpp"

namespace vocalith {
namespace {

std::string describe(DiarizerTimelineError::Case c, std::int64_t count, std::int64_t n) {
    const char* kind = c == DiarizerTimelineError::Case::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + kind + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(n) + ").";
}

float at(const std::vector<float>& values, std::int64_t frames, std::int64_t speaker, std::int64_t frame, std::int64_t n) {
    if (frame < 0 || frame >= frames || speaker < 0 || speaker >= n) return 0;
    const std::int64_t k = frame * n + speaker;
    return k < static_cast<std::int64_t>(values.size()) ? values[k] : 0.0f;
}

}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Case c, std::int64_t count, std::int64_t numSpeakers)
    : std::runtime_error(describe(c, count, numSpeakers)), case_(c), count_(count), numSpeakers_(numSpeakers) {}

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t n) const {
    return at(finalizedPredictions, finalizedFrameCount, speaker, frame, n);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t n) const {
    return at(tentativePredictions, tentativeFrameCount, speaker, frame, n);
}

}  // namespace vocalith
