#pragma once
// Engine audio (16 kHz mono float) to the normalised log-mel features the encoder reads, with the
// filterbank and analysis window that the checkpoint carries.
#include <span>
#include <utility>

#include "mlx/Array.hpp"

namespace wordloom {

class CohereFrontend {
public:
    static constexpr int kFftSize = 512;
    static constexpr int kHop = 160;

    // Throws CohereLoadError when the tensors cannot serve 257-bin, 512-sample frames.
    CohereFrontend(const platform::mlx::Array& filterbank, const platform::mlx::Array& window);

    // ([1, melBins, floor(n/160) + 1] float32 features, floor(n/160) valid frames).
    std::pair<platform::mlx::Array, int> features(std::span<const float> samples) const;

    const platform::mlx::Array& filterbank() const { return filterbank_; }
    const platform::mlx::Array& window() const { return window_; }
    int melBins() const { return filterbank_.shape(0); }

private:
    platform::mlx::Array filterbank_;  // [melBins, 257]
    platform::mlx::Array window_;      // [512]
};

}  // namespace wordloom
