#include "tts/styletts2/StyleTTS2GlueOps.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "accelerate/vDSP.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/styletts2/StyleTTS2Constants.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"

namespace vocalith::StyleTTS2GlueOps {

namespace acc = platform::accelerate;

namespace {

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

bool productIs(std::int64_t a, std::int64_t b, std::size_t count) {
    if (a < 0 || b < 0) return false;
    if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return false;
    return static_cast<std::size_t>(a * b) == count;
}

}  // namespace

std::vector<std::int64_t> roundDurations(const platform::coreml::MLMultiArrayPtr& logits) {
    namespace cm = platform::coreml;
    const cm::Shape shape = logits ? logits->shape() : cm::Shape{};
    const auto refused = [&](const std::string& got) {
        return StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", got);
    };
    if (shape.size() != 3) throw refused(cm::shapeText(shape));
    // One batch item is read; another batch count is another export, not this model.
    cm::OutputValues<float> values;
    try {
        values = cm::ModelOutput(logits, "duration_predictor", "duration_logits")
                     .values<float>({1, cm::anyOrEmpty, cm::anyOrEmpty}, cm::Finite::required);
    } catch (const cm::ModelOutputError& e) {
        throw refused(e.what());
    }
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    std::vector<std::int64_t> durations;
    durations.reserve(static_cast<std::size_t>(tokens));
    std::int64_t frames = 0;
    for (std::int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < classes; ++j) {
            sum += 1.0f / (1.0f + std::exp(-values(0, i, j)));
        }
        const std::int64_t d = std::max<std::int64_t>(1, std::llround(sum));
        frames += d;
        // The alignment holds tokens x frames values: durations past any speech are damage.
        if (frames > StyleTTS2Constants::maxAlignedFrames)
            throw refused("more than " + std::to_string(StyleTTS2Constants::maxAlignedFrames) + " frames from " +
                          cm::shapeText(shape));
        durations.push_back(d);
    }
    return durations;
}

Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations) {
    std::int64_t frames = 0;
    for (auto d : durations) {
        require(d >= 0, "negative duration");
        frames += d;
    }
    Alignment alignment;
    alignment.totalFrames = frames;
    alignment.matrix.assign(durations.size() * static_cast<std::size_t>(frames), 0.0f);
    std::int64_t start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        for (std::int64_t f = 0; f < durations[i]; ++f) alignment.matrix[i * frames + start + f] = 1.0f;
        start += durations[i];
    }
    return alignment;
}

std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                 const std::vector<float>& alignment, std::int64_t totalFrames) {
    require(productIs(channels, realN, features.size()), "features do not hold channels x realN values");
    require(productIs(realN, totalFrames, alignment.size()), "alignment does not hold realN x totalFrames values");
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    require(channels <= int32Max && realN <= int32Max && totalFrames <= int32Max, "matrix size beyond 32 bits");
    std::vector<float> result(static_cast<std::size_t>(channels * totalFrames), 0.0f);
    if (result.empty() || realN == 0) return result;
    acc::vDSP_mmul(features.data(), 1, alignment.data(), 1, result.data(), 1, static_cast<acc::vDSP_Length>(channels),
                   static_cast<acc::vDSP_Length>(totalFrames), static_cast<acc::vDSP_Length>(realN));
    return result;
}

std::vector<float> transposeLast2D(const std::vector<float>& matrix, std::int64_t rows, std::int64_t cols) {
    require(productIs(rows, cols, matrix.size()), "matrix does not hold rows x cols values");
    std::vector<float> out(matrix.size());
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) out[c * rows + r] = matrix[r * cols + c];
    return out;
}

std::vector<float> hifiganShift(const std::vector<float>& matrix, std::int64_t channels, std::int64_t frames) {
    require(productIs(channels, frames, matrix.size()), "matrix does not hold channels x frames values");
    if (channels == 0) return {};
    require(frames >= 1, "shift needs at least one frame");
    std::vector<float> out(matrix.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* in = matrix.data() + c * frames;
        float* row = out.data() + c * frames;
        row[0] = in[0];
        for (std::int64_t t = 1; t < frames; ++t) row[t] = in[t - 1];
    }
    return out;
}

BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta) {
    constexpr auto dim = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
    constexpr auto split = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    require(sPred256.size() == dim && refS256.size() == dim, "style vectors must hold 256 values");
    BlendedStyle style;
    style.ref128.resize(split);
    style.s128.resize(dim - split);
    for (std::size_t i = 0; i < split; ++i) {
        style.ref128[i] = alpha * sPred256[i] + (1.0f - alpha) * refS256[i];
        style.s128[i] = beta * sPred256[split + i] + (1.0f - beta) * refS256[split + i];
    }
    return style;
}

}  // namespace vocalith::StyleTTS2GlueOps
