#pragma once
// Array steps the Nemotron chunk decoders share: the encoder's mel window with the previous
// chunk's frames in front, the frames kept for the next chunk, one encoder frame, one decoder
// step, and the arg-max of a score array. Every copy honours the arrays' strides and checks
// their shapes first.
#include <cstdint>

#include "coreml/MLMultiArray.hpp"

namespace vocalith {

struct NemotronTensorHelpers {
    NemotronTensorHelpers() = delete;

    // [1, F, totalFrames]: the cache's C frames at 0 .. C-1 (C at most preEncode), then the first
    // min(totalFrames - preEncode, T') frames of `chunkMel` from preEncode on; zeros elsewhere.
    // Throws ASRError::processingFailed when a shape does not fit.
    static platform::coreml::MLMultiArrayPtr prependMelCache(const platform::coreml::MLMultiArray* melCache,
                                                             const platform::coreml::MLMultiArray& chunkMel,
                                                             std::int64_t totalFrames, std::int64_t preEncode);
    // The last min(T', preEncode) frames of `chunkMel` as [1, F, n].
    static platform::coreml::MLMultiArrayPtr extractMelCache(const platform::coreml::MLMultiArray& chunkMel,
                                                             std::int64_t preEncode);
    // Frame t of [1, D, T] as a new [1, D, 1] float32 array.
    static platform::coreml::MLMultiArrayPtr extractEncoderStep(const platform::coreml::MLMultiArray& encoded,
                                                                std::int64_t timeIndex);
    // Frame t of "encoded" [1, D, T] into the D elements of `destination`, densely from its start.
    static void fillEncoderStep(platform::coreml::MLMultiArray& destination, const platform::coreml::MLMultiArray& encoded,
                                std::int64_t timeIndex);
    // Row t of "encoder_proj" [1, T, P] (time on axis 1) as a new [1, 1, P] float32 array, or
    // into the P elements of `destination`. float16 outputs are converted, never copied as words.
    static platform::coreml::MLMultiArrayPtr extractEncoderProjStep(const platform::coreml::MLMultiArray& encoderProj,
                                                                    std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::coreml::MLMultiArray& destination,
                                    const platform::coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);
    // Time step 0 of [1, H, U] as a new [1, H, 1] float32 array.
    static platform::coreml::MLMultiArrayPtr sliceDecoderOutput(const platform::coreml::MLMultiArray& decoderOut);
    // Index of the largest element over all elements; the first of equal maxima. 0 when empty.
    static std::int64_t findMaxIndex(const platform::coreml::MLMultiArray& scores);
};

}  // namespace vocalith
