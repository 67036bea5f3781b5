#include "diarization/nemotron3/Nemotron3Models.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "accelerate/vDSP.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/nemotron3/Nemotron3Error.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr std::int64_t kProjectionRows = 1024;

double secondsSince(std::chrono::steady_clock::time_point& t) {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}

// Writes `source` flat to the start of a dense array and zeroes the rest.
void copyFlat(const std::vector<float>& source, MLMultiArray& array) {
    float* dst = array.mutableData<float>();
    const std::size_t room = static_cast<std::size_t>(array.count());
    const std::size_t n = std::min(room, source.size());
    std::copy_n(source.begin(), n, dst);
    std::fill(dst + n, dst + room, 0.0f);
}

std::int32_t int32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw Nemotron3Error::invalidState("length " + std::to_string(v) + " does not fit a 32-bit input");
    return static_cast<std::int32_t>(v);
}

}  // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<const platform::coreml::MLModel> model_,
                                 std::vector<float> silenceEmbedding_,
                                 std::optional<std::vector<float>> preEncodeProjection_, double compilationDuration_)
    : model(std::move(model_)),
      silenceEmbedding(std::move(silenceEmbedding_)),
      preEncodeProjection(std::move(preEncodeProjection_)),
      compilationDuration(compilationDuration_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    constexpr std::int64_t embeddingDims = Nemotron3Config::preEncoderDims, speakers = Nemotron3Config::numSpeakers;
    const auto F32 = MLMultiArrayDataType::float32, I32 = MLMultiArrayDataType::int32,
               F16 = MLMultiArrayDataType::float16;
    auto& pool = *memoryOptimizer;
    chunkArray = pool.createAlignedArray({1, config.chunkMelFrames(), Nemotron3Config::melFeatures}, F32);
    spkcacheArray = pool.createAlignedArray({1, config.spkcacheLen, embeddingDims}, F32);
    fifoArray = pool.createAlignedArray({1, config.fifoLen, embeddingDims}, F32);
    chunkLengthArray = pool.createAlignedArray({1}, I32);
    spkcacheLengthArray = pool.createAlignedArray({1}, I32);
    fifoLengthArray = pool.createAlignedArray({1}, I32);
    const std::int64_t packed = config.packedFrames();
    if (config.splitGraph) {
        packedArray = pool.createAlignedArray({1, packed, embeddingDims}, F32);
        attnBiasArray = MLMultiArray::make({1, 1, 1, packed}, F32);
        outputMaskArray = MLMultiArray::make({1, packed, 1}, F32);
    }
    predsBacking = MLMultiArray::make({1, packed, speakers}, F16);
    hiresBacking =
        MLMultiArray::make({1, nemotron3::checkedMul(packed, Nemotron3Config::upsampleFactor), speakers}, F16);
    predictionOptions.outputBackings["speaker_preds"] = predsBacking;
    predictionOptions.outputBackings["speaker_preds_10ms"] = hiresBacking;
    if (!config.splitGraph) {
        embsBacking = MLMultiArray::make({1, config.chunkEncFrames(), embeddingDims}, F16);
        predictionOptions.outputBackings["chunk_pre_encode_embs"] = embsBacking;
    }
    // The outputs land in these backings and are read as rows of their widths: a model declaring
    // other sizes is another export (or another preset's), refused here rather than at the first chunk.
    try {
        const auto& description = model->modelDescription();
        const auto require = [&](const char* output, const MLMultiArrayPtr& backing,
                                 std::initializer_list<const char*> fields) {
            std::size_t dimension = 0;
            for (const char* field : fields) {
                platform::coreml::requireOutputDimension(description, "Nemotron3", output, dimension,
                                                         backing->shape()[dimension], field);
                ++dimension;
            }
        };
        require("speaker_preds", predsBacking, {"batch", "packedFrames", "numSpeakers"});
        require("speaker_preds_10ms", hiresBacking, {"batch", "packedFrames x upsampleFactor", "numSpeakers"});
        if (embsBacking) require("chunk_pre_encode_embs", embsBacking, {"batch", "chunkEncFrames", "preEncoderDims"});
    } catch (const platform::coreml::ModelOutputError& error) {
        throw Nemotron3Error::modelLoadFailed(error.what());
    }
}

Nemotron3Models::Output Nemotron3Models::readOutputs(const platform::coreml::MLFeatureProvider& result,
                                                     bool withEmbeddings) const {
    using platform::coreml::anyDim;
    using platform::coreml::anyOrEmpty;
    constexpr std::int64_t embeddingDims = Nemotron3Config::preEncoderDims, speakers = Nemotron3Config::numSpeakers;
    // Frames x speakers and frames x dims: the state update walks them by these widths.
    // The values outlive the outputs: copied once, a run at a time, under names made once. Speaker
    // activities are probabilities: one past [0, 1] would make spans past the audio.
    static const platform::coreml::OutputName predsName("Nemotron3", "speaker_preds");
    static const platform::coreml::OutputName hiresName("Nemotron3", "speaker_preds_10ms");
    static const platform::coreml::OutputName embsName("Nemotron3", "chunk_pre_encode_embs");
    auto read = [&](const platform::coreml::OutputName& name, const MLMultiArrayPtr& backing,
                    platform::coreml::DimRule frames, std::int64_t width, bool probabilities) {
        auto array = result.multiArrayValue(name.output());
        if (!array) array = backing;
        if (!array) throw Nemotron3Error::inferenceFailed("Missing " + name.output() + " output");
        try {
            auto values = platform::coreml::ModelOutput(array, name)
                              .values<float>({1, frames, width}, platform::coreml::Finite::required)
                              .dense();
            if (probabilities)
                platform::coreml::requireWithin(values, 0.0f, 1.0f, name.model(), name.output(), "speaker probability");
            return values;
        } catch (const platform::coreml::ModelOutputError& error) {
            throw Nemotron3Error::inferenceFailed(error.what());
        }
    };
    Output out;
    out.predictions = read(predsName, predsBacking, anyDim, speakers, true);
    out.highResPredictions = read(hiresName, hiresBacking, anyDim, speakers, true);
    if (withEmbeddings) out.chunkEmbeddings = read(embsName, embsBacking, anyOrEmpty, embeddingDims, false);
    return out;
}

Nemotron3Models::Output Nemotron3Models::run(const std::vector<float>& chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) const {
    auto clock = std::chrono::steady_clock::now();
    copyFlat(chunk, *chunkArray);
    copyFlat(state.spkcache, *spkcacheArray);
    copyFlat(state.fifo, *fifoArray);
    chunkLengthArray->mutableData<std::int32_t>()[0] = int32(chunkLength);
    spkcacheLengthArray->mutableData<std::int32_t>()[0] = int32(state.spkcacheLength);
    fifoLengthArray->mutableData<std::int32_t>()[0] = int32(state.fifoLength);
    ZeroCopyDiarizerFeatureProvider input({{"chunk", MLFeatureValue::fromMultiArray(chunkArray)},
                                           {"chunk_lengths", MLFeatureValue::fromMultiArray(chunkLengthArray)},
                                           {"spkcache", MLFeatureValue::fromMultiArray(spkcacheArray)},
                                           {"spkcache_lengths", MLFeatureValue::fromMultiArray(spkcacheLengthArray)},
                                           {"fifo", MLFeatureValue::fromMultiArray(fifoArray)},
                                           {"fifo_lengths", MLFeatureValue::fromMultiArray(fifoLengthArray)}});
    const double prep = secondsSince(clock);
    auto result = model->prediction(input, predictionOptions);
    const double predict = secondsSince(clock);
    Output out = readOutputs(*result, true);
    out.chunkLength = Nemotron3Config::encFramesCovering(chunkLength);
    out.inputPrepSeconds = prep;
    out.predictSeconds = predict;
    out.readbackSeconds = secondsSince(clock);
    (void)config;
    return out;
}

Nemotron3Models::Output Nemotron3Models::runSplit(const std::vector<float>& chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
    if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    constexpr std::int64_t embeddingDims = Nemotron3Config::preEncoderDims;
    auto clock = std::chrono::steady_clock::now();
    const std::int64_t rows = config.chunkEncFrames();
    // The chunk as rows of 1024 values (8 mel frames of 128 bins); missing values are zeros.
    std::vector<float> grouped(static_cast<std::size_t>(nemotron3::checkedMul(rows, kProjectionRows)), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), grouped.size()), grouped.begin());
    std::vector<float> projected(static_cast<std::size_t>(nemotron3::checkedMul(rows, embeddingDims)));
    platform::accelerate::vDSP_mmul(grouped.data(), 1, preEncodeProjection->data(), 1, projected.data(), 1,
                                    static_cast<platform::accelerate::vDSP_Length>(rows),
                                    static_cast<platform::accelerate::vDSP_Length>(embeddingDims),
                                    static_cast<platform::accelerate::vDSP_Length>(kProjectionRows));

    const std::int64_t packedRows = packedArray->count() / embeddingDims;
    const std::int64_t chunkFrames = std::min(Nemotron3Config::encFramesCovering(chunkLength), rows);
    const std::int64_t cacheFrames = std::clamp<std::int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
    const std::int64_t fifoFrames = std::clamp<std::int64_t>(state.fifoLength, 0, config.fifoLen);
    float* packed = packedArray->mutableData<float>();
    std::int64_t filledRows = 0;
    auto put = [&](const float* src, std::int64_t count) {
        count = std::min(count, packedRows - filledRows);
        std::copy_n(src, count * embeddingDims, packed + filledRows * embeddingDims);
        filledRows += count;
    };
    put(state.spkcache.data(), cacheFrames);
    put(state.fifo.data(), fifoFrames);
    put(projected.data(), chunkFrames);
    std::fill(packed + filledRows * embeddingDims, packed + packedRows * embeddingDims, 0.0f);
    float* bias = attnBiasArray->mutableData<float>();
    float* mask = outputMaskArray->mutableData<float>();
    for (std::int64_t i = 0; i < packedRows; ++i) {
        bias[i] = i < filledRows ? 0.0f : -30000.0f;
        mask[i] = i < filledRows ? 1.0f : 0.0f;
    }
    ZeroCopyDiarizerFeatureProvider input({{"packed", MLFeatureValue::fromMultiArray(packedArray)},
                                           {"attn_bias", MLFeatureValue::fromMultiArray(attnBiasArray)},
                                           {"output_mask", MLFeatureValue::fromMultiArray(outputMaskArray)}});
    const double prep = secondsSince(clock);
    auto result = model->prediction(input, predictionOptions);
    const double predict = secondsSince(clock);
    Output out = readOutputs(*result, false);
    out.chunkEmbeddings = std::move(projected);
    out.chunkLength = Nemotron3Config::encFramesCovering(chunkLength);
    out.inputPrepSeconds = prep;
    out.predictSeconds = predict;
    out.readbackSeconds = secondsSince(clock);
    return out;
}

std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
    // Every value is read through the reader of model outputs: strides honoured, float16 converted,
    // integers and non-finite values refused.
    try {
        static const platform::coreml::OutputName name("Nemotron3", "output");
        return platform::coreml::ModelOutput(array, name)
            .values<float>(platform::coreml::Finite::required)
            .dense();
    } catch (const platform::coreml::ModelOutputError& e) {
        throw Nemotron3Error::inferenceFailed(e.what());
    }
}

}  // namespace vocalith
