#pragma once
// The arithmetic the synthesizer runs between stage models. Matrices are flat, row-major.
// Count mismatches are caller errors and throw std::invalid_argument.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;
}

namespace vocalith::StyleTTS2GlueOps {

// Per token: the sum of the sigmoids of its logits, rounded half away from zero, at least 1.
// Logits must be [1, T, C]; otherwise StyleTTS2Error invalidTensorShape ("duration_logits"), as
// for logits that are not finite or that add up to more than maxAlignedFrames frames.
std::vector<std::int64_t> roundDurations(const platform::coreml::MLMultiArrayPtr& logits);

struct Alignment {
    std::vector<float> matrix;  // T x F, one 1.0 per frame column
    std::int64_t totalFrames = 0;
};
Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations);

// (channels x realN) * (realN x totalFrames)
std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                 const std::vector<float>& alignment, std::int64_t totalFrames);
std::vector<float> transposeLast2D(const std::vector<float>& matrix, std::int64_t rows, std::int64_t cols);
// Each channel row moves one frame later: frame 0 repeats, the last frame drops.
std::vector<float> hifiganShift(const std::vector<float>& matrix, std::int64_t channels, std::int64_t frames);

struct BlendedStyle {
    std::vector<float> ref128;  // acoustic half
    std::vector<float> s128;    // prosodic half
};
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta);

}  // namespace vocalith::StyleTTS2GlueOps
