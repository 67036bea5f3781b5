#pragma once
// The Karras noise levels of the style diffusion sampler.
#include <cstdint>
#include <vector>

namespace vocalith::StyleTTS2DiffusionSchedule {

// numSteps values falling from sigmaMax to sigmaMin, then a final 0; numSteps must be at least 2.
std::vector<double> karrasSigmas(std::int64_t numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace vocalith::StyleTTS2DiffusionSchedule
