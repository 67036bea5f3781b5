#pragma once
// Array steps the Nemotron chunk decoders share: the encoder's mel window with the previous
// chunk's frames in front, the frames kept for the next chunk, one encoder frame, one decoder
// step, and the arg-max of a score array. Model outputs come in already checked (shape, type,
// finite values) through the checked reader; every step checks the index it is given.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

struct NemotronTensorHelpers {
    NemotronTensorHelpers() = delete;

    using Values = platform::coreml::OutputValues<float>;

    // The checked float values of a model output: `rules` per dimension, finite. Throws
    // ASRError::processingFailed naming the model and output when it is not what is needed.
    static Values checkedFloats(const platform::coreml::MLMultiArrayPtr& array, const std::string& model,
                                const std::string& output, std::initializer_list<platform::coreml::DimRule> rules);
    // The same under a name made once, for the reads of every chunk and step.
    static Values checkedFloats(const platform::coreml::MLMultiArrayPtr& array,
                                const platform::coreml::OutputName& name,
                                std::initializer_list<platform::coreml::DimRule> rules);
    // The values in row-major order: the output's own memory when dense, else a copy in `scratch`.
    static std::span<const float> rowMajor(const Values& values, std::vector<float>& scratch);

    // [1, F, totalFrames]: the cache's C frames at 0 .. C-1 (C at most preEncode), then the first
    // min(totalFrames - preEncode, T') frames of `chunkMel` from preEncode on; zeros elsewhere.
    // Throws ASRError::processingFailed when a shape does not fit.
    static platform::coreml::MLMultiArrayPtr prependMelCache(const platform::coreml::MLMultiArrayPtr& melCache,
                                                             const platform::coreml::MLMultiArrayPtr& chunkMel,
                                                             std::int64_t totalFrames, std::int64_t preEncode);
    // The last min(T', preEncode) frames of `chunkMel` as [1, F, n].
    static platform::coreml::MLMultiArrayPtr extractMelCache(const platform::coreml::MLMultiArrayPtr& chunkMel,
                                                             std::int64_t preEncode);
    // Frame t of "encoded" [1, D, T] as a new [1, D, 1] float32 array, or into the D elements of
    // `destination`, densely from its start.
    static platform::coreml::MLMultiArrayPtr extractEncoderStep(const Values& encoded, std::int64_t timeIndex);
    // An int32 array of `shape` whose first element is `value`, as the models take a token, a length or a prompt.
    static platform::coreml::MLMultiArrayPtr int32Array(std::int64_t value, platform::coreml::Shape shape);
    static void fillEncoderStep(platform::coreml::MLMultiArray& destination, const Values& encoded,
                                std::int64_t timeIndex);
    // Row t of "encoder_proj" [1, T, P] (time on axis 1) as a new [1, 1, P] float32 array, or
    // into the P elements of `destination`.
    static platform::coreml::MLMultiArrayPtr extractEncoderProjStep(const Values& encoderProj, std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::coreml::MLMultiArray& destination, const Values& encoderProj,
                                    std::int64_t timeIndex);
    // Time step 0 of "decoder_out" [1, H, U] as a new [1, H, 1] float32 array; H must be `width`.
    static platform::coreml::MLMultiArrayPtr sliceDecoderOutput(const platform::coreml::MLMultiArrayPtr& decoderOut,
                                                                const std::string& model, std::int64_t width);
    static platform::coreml::MLMultiArrayPtr sliceDecoderOutput(const platform::coreml::MLMultiArrayPtr& decoderOut,
                                                                const platform::coreml::OutputName& name,
                                                                std::int64_t width);
    // Index of the largest of the scores; the first of equal maxima. The scores must be exactly
    // `count` finite values (any rank).
    static std::int64_t findMaxIndex(const platform::coreml::MLMultiArrayPtr& scores, const std::string& model,
                                     std::int64_t count);
    static std::int64_t findMaxIndex(const platform::coreml::MLMultiArrayPtr& scores,
                                     const platform::coreml::OutputName& name, std::int64_t count);

    // The caches an encoder call hands back for the next chunk. Every one the call was fed must
    // come back (keeping the old one would feed this chunk's context in again as new), of the
    // shape and kind of the one it replaces with every value finite (one that is not would poison
    // every later chunk), and the fill "cache_len_out" must count frames of the channel cache (0
    // to `cacheFrames`). Checked where the encoder left them, nothing copied. A null `channel` or
    // `time` is a cache the encoder does not take. Throws ASRError::processingFailed naming the
    // output.
    struct Caches {
        platform::coreml::MLMultiArrayPtr channel, time, len;
    };
    static Caches fedBackCaches(const platform::coreml::MLFeatureProvider& output, const Caches& fed,
                                std::int64_t cacheFrames);
    // A recurrent state a decoder step hands back for the next step ("h_out", "c_out"): of the
    // shape and kind of the one it replaces, every value finite, checked where the model left it.
    // Returns `next`; throws ASRError::processingFailed naming the output.
    static const platform::coreml::MLMultiArrayPtr& fedBackState(const platform::coreml::MLMultiArrayPtr& next,
                                                                 const platform::coreml::OutputName& name,
                                                                 const platform::coreml::MLMultiArray& previous);
    // The state a stream starts from: zero caches of the metadata's shapes with a fill of 1, and zero
    // prediction-network states [layers, 1, hidden].
    struct InitialState {
        platform::coreml::MLMultiArrayPtr cacheChannel, cacheTime, cacheLen, h, c;
    };
    static InitialState initialState(const std::vector<std::int64_t>& cacheChannelShape,
                                     const std::vector<std::int64_t>& cacheTimeShape, std::int64_t decoderLayers,
                                     std::int64_t decoderHidden);

    // The frames of a channel cache of `shape` (its third axis; the last for a shorter shape).
    static std::int64_t cacheFrames(const std::vector<std::int64_t>& shape);

    // The elements of a stateful model's state buffer into `bytes`, densely in its own element type
    // (what assignFromDense takes back).
    static void copyState(platform::coreml::MLMultiArray& state, const std::string& name,
                          std::vector<std::byte>& bytes);
};

}  // namespace vocalith
