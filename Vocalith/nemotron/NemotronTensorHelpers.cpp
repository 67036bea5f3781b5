#include "nemotron/NemotronTensorHelpers.hpp"

#include <algorithm>
#include <utility>

#include "asr/ASRError.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "coreml/CheckedValues.hpp"

namespace vocalith {

using platform::coreml::anyDim;
using platform::coreml::anyOrEmpty;
using platform::coreml::DimRule;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::ModelOutput;
using platform::coreml::ModelOutputError;
using platform::coreml::OutputName;
using Values = NemotronTensorHelpers::Values;

namespace {

// Our own mel arrays go through the same reader: [1, bands, frames] float32.
Values melValues(const MLMultiArrayPtr& mel, const char* what) {
    return NemotronTensorHelpers::checkedFloats(mel, "Nemotron mel", what, {1, anyDim, anyOrEmpty});
}

// Copies frames [from, from + n) of `src` [1, F, T] to frames [to, to + n) of the dense float32 `dst`,
// a band at a time where the values lie.
void copyFrames(const Values& src, std::int64_t from, MLMultiArray& dst, std::int64_t to, std::int64_t n) {
    if (n <= 0) return;
    const std::int64_t bands = src.dim(1), dstFrames = dst.shape()[2];
    float* out = dst.mutableData<float>();
    for (std::int64_t j = 0; j < bands; ++j) src.copyLine({0, j, from}, 2, n, out + j * dstFrames + to);
}

void requireStepBuffer(const MLMultiArray& destination, std::int64_t width, const char* what) {
    if (destination.count() != width || destination.dataType() != MLMultiArrayDataType::float32 ||
        !destination.isContiguous()) {
        throw ASRError::processingFailed(std::string(what) + " buffer holds " + std::to_string(destination.count()) +
                                         " values, the encoder gives " + std::to_string(width));
    }
}

template <typename T>
void copyValues(const platform::coreml::OutputValues<T>& values, std::byte* out) {
    values.copyRange(0, values.count(), reinterpret_cast<T*>(out));
}

}  // namespace

Values NemotronTensorHelpers::checkedFloats(const MLMultiArrayPtr& array, const std::string& model,
                                            const std::string& output, std::initializer_list<DimRule> rules) {
    return checkedFloats(array, OutputName(model, output), rules);
}

Values NemotronTensorHelpers::checkedFloats(const MLMultiArrayPtr& array, const OutputName& name,
                                            std::initializer_list<DimRule> rules) {
    try {
        return ModelOutput(array, name).values<float>(rules, platform::coreml::Finite::required);
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

std::span<const float> NemotronTensorHelpers::rowMajor(const Values& values, std::vector<float>& scratch) {
    if (values.isDense()) return values.contiguous();
    scratch = values.dense();
    return scratch;
}

MLMultiArrayPtr NemotronTensorHelpers::prependMelCache(const MLMultiArrayPtr& melCache, const MLMultiArrayPtr& chunkMel,
                                                       std::int64_t totalFrames, std::int64_t preEncode) {
    const auto chunk = melValues(chunkMel, "chunk mel");
    if (preEncode < 0 || preEncode >= totalFrames) {
        throw ASRError::processingFailed("pre-encode cache must be smaller than the encoder's mel frames");
    }
    const std::int64_t bands = chunk.dim(1);
    auto out = MLMultiArray::make({1, bands, totalFrames}, MLMultiArrayDataType::float32);
    if (melCache) {
        const auto cache = melValues(melCache, "mel cache");
        if (cache.dim(1) != bands) throw ASRError::processingFailed("Mel cache has another band count");
        copyFrames(cache, 0, *out, 0, std::min(cache.dim(2), preEncode));
    }
    copyFrames(chunk, 0, *out, preEncode, std::min(totalFrames - preEncode, chunk.dim(2)));
    return out;
}

MLMultiArrayPtr NemotronTensorHelpers::extractMelCache(const MLMultiArrayPtr& chunkMel, std::int64_t preEncode) {
    const auto chunk = melValues(chunkMel, "chunk mel");
    const std::int64_t frames = chunk.dim(2);
    const std::int64_t n = std::max<std::int64_t>(0, std::min(frames, preEncode));
    auto out = MLMultiArray::make({1, chunk.dim(1), n}, MLMultiArrayDataType::float32);
    copyFrames(chunk, frames - n, *out, 0, n);
    return out;
}

void NemotronTensorHelpers::fillEncoderStep(MLMultiArray& destination, const Values& encoded, std::int64_t timeIndex) {
    if (encoded.rank() != 3 || encoded.dim(0) != 1) throw ASRError::processingFailed("Encoder output is not [1, D, T]");
    const std::int64_t width = encoded.dim(1), frames = encoded.dim(2);
    if (timeIndex < 0 || timeIndex >= frames) throw ASRError::processingFailed("Encoder frame out of range");
    requireStepBuffer(destination, width, "Encoder step");
    if (width > 0) encoded.copyLine({0, 0, timeIndex}, 1, width, destination.mutableData<float>());
}

MLMultiArrayPtr NemotronTensorHelpers::int32Array(std::int64_t value, platform::coreml::Shape shape) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    a->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return a;
}

MLMultiArrayPtr NemotronTensorHelpers::extractEncoderStep(const Values& encoded, std::int64_t timeIndex) {
    if (encoded.rank() != 3) throw ASRError::processingFailed("Encoder output is not [1, D, T]");
    auto out = MLMultiArray::make({1, encoded.dim(1), 1}, MLMultiArrayDataType::float32);
    fillEncoderStep(*out, encoded, timeIndex);
    return out;
}

void NemotronTensorHelpers::fillEncoderProjStep(MLMultiArray& destination, const Values& encoderProj,
                                                std::int64_t timeIndex) {
    if (encoderProj.rank() != 3 || encoderProj.dim(0) != 1) {
        throw ASRError::processingFailed("Encoder projection is not [1, T, P]");
    }
    if (timeIndex < 0 || timeIndex >= encoderProj.dim(1)) {
        throw ASRError::processingFailed("Encoder projection frame out of range");
    }
    const std::int64_t width = encoderProj.dim(2);
    requireStepBuffer(destination, width, "Projection step");
    if (width > 0) encoderProj.copyLine({0, timeIndex, 0}, 2, width, destination.mutableData<float>());
}

MLMultiArrayPtr NemotronTensorHelpers::extractEncoderProjStep(const Values& encoderProj, std::int64_t timeIndex) {
    if (encoderProj.rank() != 3) throw ASRError::processingFailed("Encoder projection is not [1, T, P]");
    auto out = MLMultiArray::make({1, 1, encoderProj.dim(2)}, MLMultiArrayDataType::float32);
    fillEncoderProjStep(*out, encoderProj, timeIndex);
    return out;
}

MLMultiArrayPtr NemotronTensorHelpers::sliceDecoderOutput(const MLMultiArrayPtr& decoderOut, const std::string& model,
                                                          std::int64_t width) {
    return sliceDecoderOutput(decoderOut, OutputName(model, "decoder_out"), width);
}

MLMultiArrayPtr NemotronTensorHelpers::sliceDecoderOutput(const MLMultiArrayPtr& decoderOut, const OutputName& name,
                                                          std::int64_t width) {
    const auto values = checkedFloats(decoderOut, name, {1, width, anyDim});
    auto out = MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
    values.copyLine({0, 0, 0}, 1, width, out->mutableData<float>());
    return out;
}

std::int64_t NemotronTensorHelpers::findMaxIndex(const MLMultiArrayPtr& scores, const std::string& model,
                                                 std::int64_t count) {
    return findMaxIndex(scores, OutputName(model, "logits"), count);
}

std::int64_t NemotronTensorHelpers::findMaxIndex(const MLMultiArrayPtr& scores, const OutputName& name,
                                                 std::int64_t count) {
    try {
        // NaN wins no comparison: non-finite scores would choose a token quietly.
        const ModelOutput output(scores, name);
        if (count < 1 || output.array().count() != count) {
            throw output.refusal(std::to_string(count) + " scores (the vocabulary and the blank)");
        }
        const auto values = output.values<float>(platform::coreml::Finite::required);
        std::vector<float> scratch;
        const auto all = rowMajor(values, scratch);
        return std::distance(all.begin(), std::max_element(all.begin(), all.end()));
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

void NemotronTensorHelpers::copyState(MLMultiArray& state, const std::string& name, std::vector<std::byte>& bytes) {
    try {
        const ModelOutput output(state, "Nemotron encoder", name);
        bytes.resize(static_cast<std::size_t>(state.count()) * state.elementSize());
        switch (state.dataType()) {
            case MLMultiArrayDataType::float32:
                copyValues(output.values<float>(), bytes.data());
                break;
            case MLMultiArrayDataType::float64:
                copyValues(output.values<double>(), bytes.data());
                break;
            case MLMultiArrayDataType::int32:
                copyValues(output.values<std::int32_t>(), bytes.data());
                break;
            case MLMultiArrayDataType::float16:
                copyValues(output.values<std::uint16_t>(), bytes.data());
                break;
        }
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

NemotronTensorHelpers::Caches NemotronTensorHelpers::fedBackCaches(const platform::coreml::MLFeatureProvider& output,
                                                                   const Caches& fed, std::int64_t cacheFrames) {
    const auto take = [&](const char* name, const MLMultiArrayPtr& previous) -> MLMultiArrayPtr {
        if (!previous) return nullptr;
        auto array = output.multiArrayValue(name);
        if (!array)
            throw ASRError::processingFailed(std::string("Nemotron encoder: output \"") + name + "\" is missing");
        try {
            ModelOutput(array, "Nemotron encoder", name).requireLike(*previous);
        } catch (const ModelOutputError& e) {
            throw ASRError::processingFailed(e.what());
        }
        return array;
    };
    Caches next{take("cache_channel_out", fed.channel), take("cache_time_out", fed.time),
                take("cache_len_out", fed.len)};
    if (next.len) {
        try {
            platform::coreml::IntegerValues(
                platform::coreml::ModelOutput(next.len, "Nemotron encoder", "cache_len_out"), 0, cacheFrames,
                "cache frames");
        } catch (const platform::coreml::ModelOutputError& e) {
            throw ASRError::processingFailed(e.what());
        }
    }
    return next;
}

const MLMultiArrayPtr& NemotronTensorHelpers::fedBackState(const MLMultiArrayPtr& next, const OutputName& name,
                                                           const MLMultiArray& previous) {
    try {
        ModelOutput(next, name).requireLike(previous);
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return next;
}

std::int64_t NemotronTensorHelpers::cacheFrames(const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return 0;
    return shape.size() > 2 ? shape[2] : shape.back();
}

NemotronTensorHelpers::InitialState NemotronTensorHelpers::initialState(
    const std::vector<std::int64_t>& cacheChannelShape, const std::vector<std::int64_t>& cacheTimeShape,
    std::int64_t decoderLayers, std::int64_t decoderHidden) {
    auto caches = EncoderCacheManager::createInitialCaches(
        {platform::coreml::Shape(cacheChannelShape), platform::coreml::Shape(cacheTimeShape), {1}});
    caches.len->mutableData<std::int32_t>()[0] = 1;
    const platform::coreml::Shape stateShape{decoderLayers, 1, decoderHidden};
    return {caches.channel, caches.time, caches.len,
            EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32),
            EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32)};
}

}  // namespace vocalith
