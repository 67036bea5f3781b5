#pragma once
// The frames a segmentation model gives for one window, found by running it once. The library
// places frame i of a window at i x receptive_field_shift and sizes its frame table by that
// shift: a shift that disagrees with the frames the model really gives writes past the table (a
// larger shift) or places every turn at the wrong time (a smaller one). A graph that leaves its
// frame count open can only be measured, before the library ever runs it.
#include <cstdint>
#include <span>
#include <vector>

namespace whospoke {

// The dimensions of the first output for one window of `windowSamples` samples, shaped
// [1, 1, windowSamples]. Runs on ONNX Runtime as sherpa-onnx brings it, on one thread. Throws
// ChainError with the runtime's text when the model cannot be built or run.
std::vector<std::int64_t> segmentationOutputDims(std::span<const std::uint8_t> model, std::int64_t windowSamples);

}  // namespace whospoke
