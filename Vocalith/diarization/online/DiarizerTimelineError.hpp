#pragma once
// A prediction array whose length is not a whole number of frames.
#include <cstdint>
#include <stdexcept>

namespace vocalith {

class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Case { misalignedFinalizedPredictions, misalignedTentativePredictions };
    DiarizerTimelineError(Case c, std::int64_t count, std::int64_t numSpeakers);
    Case errorCase() const { return case_; }
    std::int64_t count() const { return count_; }
    std::int64_t numSpeakers() const { return numSpeakers_; }

private:
    Case case_;
    std::int64_t count_;
    std::int64_t numSpeakers_;
};

}  // namespace vocalith
