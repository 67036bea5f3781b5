#pragma once
// The numeric rules around the LuxTTS flow-matching decoder: how many frames a text gets, which
// token each frame belongs to, the shifted time grid and the anchor Euler update. Times run from
// 0 (noise) to 1 (clean features); the decoder predicts v = x1 - x0.
#include <cstdint>
#include <vector>

namespace vocalith::LuxTtsSolver {

// promptFrames + ceil(promptFrames / promptTokenCount * textTokenCount / speed). An estimate that is
// not finite or does not fit a 64-bit integer throws LuxTtsError.inputTooLong.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// numSteps + 1 times t_i = tShift u / ((tShift - 1) u + 1), u = i / numSteps.
std::vector<double> timeSteps(int numSteps, double tShift);

// Every token gets featuresLength / tokensCount frames in order; the remainder points at the pad
// slot (index tokensCount). Throws LuxTtsError.degenerateDuration when a token would get none.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// x1 = x + (1 - tCur) v; the last step returns x1, the others tNext x1 + (1 - tNext)(x - tCur v).
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);

}  // namespace vocalith::LuxTtsSolver
