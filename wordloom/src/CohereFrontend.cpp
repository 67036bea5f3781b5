#include "CohereFrontend.hpp"

#include <vector>

#include "CohereLoadError.hpp"
#include "mlx/Ops.hpp"

namespace wordloom {

namespace mx = platform::mlx;

CohereFrontend::CohereFrontend(const mx::Array& filterbank, const mx::Array& window) {
    mx::Array fb = mx::astype(filterbank, mx::Dtype::float32);
    if (fb.ndim() == 3) fb = mx::squeeze(fb, 0);
    if (fb.ndim() != 2 || fb.shape(1) != kFftSize / 2 + 1 || fb.shape(0) < 1)
        throw CohereLoadError("preprocessor filterbank has shape " + mx::shapeString(filterbank.shape()) + ", expected [mel bins, 257]");
    filterbank_ = fb;
    mx::Array w = mx::astype(window, mx::Dtype::float32).reshape({-1});
    const int len = static_cast<int>(w.size());
    // A window longer than a frame cannot be applied to it.
    if (len < 1 || len > kFftSize)
        throw CohereLoadError("preprocessor window has " + std::to_string(len) + " samples, expected 1 to 512");
    if (len < kFftSize) {
        const int front = (kFftSize - len) / 2;
        w = mx::pad(w, 0, front, kFftSize - len - front);
    }
    window_ = w;
}

std::pair<mx::Array, int> CohereFrontend::features(std::span<const float> x) const {
    const int n = static_cast<int>(x.size());
    const int valid = n / kHop;
    const int frames = valid + 1;
    // Pre-emphasis and centre padding with zeros on the plain samples.
    std::vector<float> padded(static_cast<std::size_t>(n) + kFftSize, 0.0f);
    for (int i = 0; i < n; ++i)
        padded[static_cast<std::size_t>(i) + kFftSize / 2] = i == 0 ? x[0] : x[static_cast<std::size_t>(i)] - 0.97f * x[static_cast<std::size_t>(i) - 1];
    const mx::Array signal = mx::Array::fromFloats(padded, {static_cast<int>(padded.size())});
    const mx::Array framed = mx::asStrided(signal, {frames, kFftSize}, {kHop, 1}, 0) * window_;
    const mx::Array power = mx::astype(mx::square(mx::abs(mx::rfft(framed))), mx::Dtype::float32);  // [frames, 257]
    mx::Array mel = mx::log(mx::matmul(power, mx::transpose(filterbank_)) + 5.9604645e-08f);  // [frames, melBins]
    if (n > 319) {
        const mx::Array rows = mx::slice(mel, 0, 0, valid);
        const mx::Array m = mx::mean(rows, 0, true);
        const mx::Array sd = mx::sqrt(mx::variance(rows, 0, true, 1));
        mel = (mel - m) / (sd + 1e-5f);
    }
    const mx::Array mask = mx::less(mx::expandDims(mx::arange(0, frames), 1), mx::Array::fromInts({valid}, {1, 1}));
    mel = mx::where(mask, mel, mx::Array::scalar(0.0f));
    return {mx::expandDims(mx::transpose(mel, {1, 0}), 0), valid};
}

}  // namespace wordloom
