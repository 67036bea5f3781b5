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
    // The counts come from the caller and need not match the values.
    std::int64_t k;
    if (frame < 0 || frame >= frames || speaker < 0 || speaker >= n || __builtin_mul_overflow(frame, n, &k) ||
        __builtin_add_overflow(k, speaker, &k))
        return 0;
    return k < static_cast<std::int64_t>(values.size()) ? values[static_cast<std::size_t>(k)] : 0.0f;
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
