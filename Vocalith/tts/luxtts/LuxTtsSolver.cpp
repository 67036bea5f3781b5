#include "tts/luxtts/LuxTtsSolver.hpp"

#include <cmath>
#include <limits>

#include "runtime/DoubleText.hpp"
#include "tts/luxtts/LuxTtsError.hpp"

namespace vocalith::LuxTtsSolver {

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
    const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
    const double estimate = std::ceil(framesPerToken * static_cast<double>(textTokenCount) / speed);
    // A tiny speed makes the estimate astronomically large; converting that to an integer is
    // undefined, so it is refused as too long before the conversion.
    constexpr double limit = 9007199254740992.0;  // 2^53: every integer below it is exact
    if (!std::isfinite(estimate) || estimate >= limit || estimate <= -limit ||
        static_cast<double>(promptFrames) + estimate >= limit) {
        throw LuxTtsError::inputTooLong("features length estimate " + doubleText(estimate) +
                                        " frames is out of range (speed " + doubleText(speed) + ")");
    }
    return promptFrames + static_cast<std::int64_t>(estimate);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> t;
    t.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(numSteps);
        t.push_back((tShift * u) / ((tShift - 1.0) * u + 1.0));
    }
    return t;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    const std::int64_t framesPerToken = featuresLength / tokensCount;
    if (framesPerToken < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    const std::int64_t owned = tokensCount * framesPerToken;
    for (std::int64_t f = 0; f < owned; ++f) index[static_cast<std::size_t>(f)] = f / framesPerToken;
    return index;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        if (isLast) {
            out[i] = x1;
        } else {
            const double x0 = x[i] - tCur * v[i];
            out[i] = tNext * x1 + (1.0 - tNext) * x0;
        }
    }
    return out;
}

}  // namespace vocalith::LuxTtsSolver
