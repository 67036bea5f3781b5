#include "nemotron/NemotronTensorHelpers.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "asr/ASRError.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

void requireRank3(const MLMultiArray& a, const char* what) {
    if (a.shape().size() != 3 || a.shape()[0] < 1) {
        throw ASRError::processingFailed(std::string(what) + " has shape " + platform::coreml::shapeText(a.shape()) +
                                         ", expected [1, width, frames]");
    }
}

// Element [0, row, col] of a rank-3 array, converted to float.
float at3(const MLMultiArray& a, std::int64_t row, std::int64_t col) {
    const std::array<std::int64_t, 3> idx{0, row, col};
    return static_cast<float>(a.value(idx));
}

// Copies frames [from, from + n) of `src` to frames [to, to + n) of the dense float32 `dst`.
void copyFrames(const MLMultiArray& src, std::int64_t from, MLMultiArray& dst, std::int64_t to, std::int64_t n) {
    const std::int64_t bands = src.shape()[1];
    const std::int64_t dstFrames = dst.shape()[2];
    float* out = dst.data<float>();
    const bool fast = src.dataType() == MLMultiArrayDataType::float32;
    const float* in = fast ? src.data<float>() : nullptr;
    const std::int64_t s1 = src.strides()[1], s2 = src.strides()[2];
    for (std::int64_t j = 0; j < bands; ++j) {
        for (std::int64_t i = 0; i < n; ++i) {
            out[j * dstFrames + to + i] = fast ? in[j * s1 + (from + i) * s2] : at3(src, j, from + i);
        }
    }
}

}  // namespace

MLMultiArrayPtr NemotronTensorHelpers::prependMelCache(const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                                                       std::int64_t totalFrames, std::int64_t preEncode) {
    requireRank3(chunkMel, "Chunk mel");
    if (preEncode < 0 || preEncode >= totalFrames) {
        throw ASRError::processingFailed("pre-encode cache must be smaller than the encoder's mel frames");
    }
    const std::int64_t bands = chunkMel.shape()[1];
    auto out = MLMultiArray::make({1, bands, totalFrames}, MLMultiArrayDataType::float32);
    if (melCache) {
        requireRank3(*melCache, "Mel cache");
        if (melCache->shape()[1] != bands) throw ASRError::processingFailed("Mel cache has another band count");
        const std::int64_t c = std::min(melCache->shape()[2], preEncode);
        copyFrames(*melCache, 0, *out, 0, c);
    }
    const std::int64_t n = std::min(totalFrames - preEncode, chunkMel.shape()[2]);
    copyFrames(chunkMel, 0, *out, preEncode, n);
    return out;
}

MLMultiArrayPtr NemotronTensorHelpers::extractMelCache(const MLMultiArray& chunkMel, std::int64_t preEncode) {
    requireRank3(chunkMel, "Chunk mel");
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t n = std::max<std::int64_t>(0, std::min(frames, preEncode));
    auto out = MLMultiArray::make({1, chunkMel.shape()[1], n}, MLMultiArrayDataType::float32);
    copyFrames(chunkMel, frames - n, *out, 0, n);
    return out;
}

MLMultiArrayPtr NemotronTensorHelpers::extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
    requireRank3(encoded, "Encoder output");
    if (timeIndex < 0 || timeIndex >= encoded.shape()[2]) throw ASRError::processingFailed("Encoder frame out of range");
    const std::int64_t width = encoded.shape()[1];
    auto out = MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
    float* dst = out->data<float>();
    for (std::int64_t i = 0; i < width; ++i) dst[i] = at3(encoded, i, timeIndex);
    return out;
}

void NemotronTensorHelpers::fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded,
                                            std::int64_t timeIndex) {
    requireRank3(encoded, "Encoder output");
    if (timeIndex < 0 || timeIndex >= encoded.shape()[2]) throw ASRError::processingFailed("Encoder frame out of range");
    const std::int64_t width = encoded.shape()[1];
    if (destination.count() != width || destination.dataType() != MLMultiArrayDataType::float32 ||
        !destination.isContiguous()) {
        throw ASRError::processingFailed("Encoder step buffer holds " + std::to_string(destination.count()) +
                                         " values, the encoder gives " + std::to_string(width));
    }
    float* dst = destination.data<float>();
    for (std::int64_t i = 0; i < width; ++i) dst[i] = at3(encoded, i, timeIndex);
}

void NemotronTensorHelpers::fillEncoderProjStep(MLMultiArray& destination, const MLMultiArray& encoderProj,
                                                std::int64_t timeIndex) {
    requireRank3(encoderProj, "Encoder projection");
    if (timeIndex < 0 || timeIndex >= encoderProj.shape()[1]) {
        throw ASRError::processingFailed("Encoder projection frame out of range");
    }
    const std::int64_t width = encoderProj.shape()[2];
    if (destination.count() != width || destination.dataType() != MLMultiArrayDataType::float32 ||
        !destination.isContiguous()) {
        throw ASRError::processingFailed("Projection step buffer holds " + std::to_string(destination.count()) +
                                         " values, the encoder gives " + std::to_string(width));
    }
    float* dst = destination.data<float>();
    for (std::int64_t p = 0; p < width; ++p) dst[p] = at3(encoderProj, timeIndex, p);
}

MLMultiArrayPtr NemotronTensorHelpers::extractEncoderProjStep(const MLMultiArray& encoderProj, std::int64_t timeIndex) {
    requireRank3(encoderProj, "Encoder projection");
    auto out = MLMultiArray::make({1, 1, encoderProj.shape()[2]}, MLMultiArrayDataType::float32);
    fillEncoderProjStep(*out, encoderProj, timeIndex);
    return out;
}

MLMultiArrayPtr NemotronTensorHelpers::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    requireRank3(decoderOut, "Decoder output");
    if (decoderOut.shape()[2] < 1) throw ASRError::processingFailed("Decoder output has no time step");
    const std::int64_t width = decoderOut.shape()[1];
    auto out = MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
    float* dst = out->data<float>();
    for (std::int64_t i = 0; i < width; ++i) dst[i] = at3(decoderOut, i, 0);
    return out;
}

std::int64_t NemotronTensorHelpers::findMaxIndex(const MLMultiArray& scores) {
    if (scores.count() <= 0) return 0;
    // Borrowed for the call: the caller holds the array. NaN wins no comparison, so non-finite
    // scores would choose a token quietly.
    const MLMultiArrayPtr borrowed(MLMultiArrayPtr{}, const_cast<MLMultiArray*>(&scores));
    try {
        const auto values = platform::coreml::ModelOutput(borrowed, "Nemotron joint", "logits")
                                .values<float>(platform::coreml::Finite::required);
        std::int64_t best = 0;
        for (std::int64_t i = 1; i < values.count(); ++i)
            if (values.flat(i) > values.flat(best)) best = i;
        return best;
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

}  // namespace vocalith
