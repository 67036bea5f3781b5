// Construction and model runners of the offline embedding extractor.
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coreml/MLModel.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "runtime/AudioSampleSource.hpp"
#include "runtime/DoubleText.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

using platform::coreml::MLFeatureType;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;

namespace {

const MLMultiArrayConstraint* inputConstraint(const platform::coreml::MLModel& model, const std::string& name) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    auto it = inputs.find(name);
    if (it == inputs.end() || it->second.type != MLFeatureType::multiArray || !it->second.multiArrayConstraint)
        return nullptr;
    return &*it->second.multiArrayConstraint;
}

bool hasMultiArrayOutput(const platform::coreml::MLModel& model, const std::string& name) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    auto it = outputs.find(name);
    return it != outputs.end() && it->second.type == MLFeatureType::multiArray;
}

bool hasOutput(const platform::coreml::MLModel& model, const std::string& name) {
    return model.modelDescription().outputDescriptionsByName.count(name) > 0;
}

std::string joined(const Shape& shape) {
    std::string out;
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return out;
}

std::int64_t fallbackAt(const Shape& fallback, std::size_t i) {
    if (i < fallback.size()) return fallback[i];
    if (!fallback.empty()) return fallback.back();
    return 1;
}

// Halves away from zero, saturating outside the integer range.
std::int64_t roundedSample(double value) {
    const double r = std::round(value);
    if (std::isnan(r)) return 0;
    if (r >= 9.2e18) return static_cast<std::int64_t>(9.2e18);
    if (r <= -9.2e18) return static_cast<std::int64_t>(-9.2e18);
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const MLMultiArrayConstraint* constraint,
                                                            std::int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& s = constraint->shape;
    if (s.back() > 0) return s.back();
    if (s.size() >= 2 && s[s.size() - 2] > 0) return s[s.size() - 2];
    return fallback;
}

std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint* constraint) {
    return constraint ? static_cast<std::int64_t>(constraint->shape.size()) : 0;
}

Shape OfflineEmbeddingExtractor::sanitizedShape(const Shape& shape, const Shape& fallback) {
    Shape out;
    if (shape.empty()) {
        for (auto v : fallback) out.push_back(std::max<std::int64_t>(1, v));
        return out;
    }
    for (std::size_t i = 0; i < shape.size(); ++i)
        out.push_back(shape[i] >= 1 ? shape[i] : std::max<std::int64_t>(1, fallbackAt(fallback, i)));
    return out;
}

Shape OfflineEmbeddingExtractor::sanitizedShape(const MLMultiArrayConstraint* constraint, const Shape& fallback) {
    return sanitizedShape(constraint ? constraint->shape : Shape{}, fallback);
}

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> fbankModel_,
                                                     std::shared_ptr<const platform::coreml::MLModel> embeddingModel_,
                                                     PLDATransform pldaTransform_, OfflineDiarizerConfig config_)
    : fbankModel(std::move(fbankModel_)),
      embeddingModel(std::move(embeddingModel_)),
      pldaTransform(std::move(pldaTransform_)),
      config(std::move(config_)),
      logger("OfflineEmbedding"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    auto fail = [&](const std::string& message) {
        logger.error(message);
        throw OfflineDiarizationError::processingFailed(message);
    };
    const MLMultiArrayConstraint* audio = inputConstraint(*fbankModel, "audio");
    if (!audio) fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const std::int64_t window = std::max<std::int64_t>(windowSamples(), 1);
    audioSampleCount = std::max<std::int64_t>(1, std::min(resolveElementCount(audio, window), window));
    {
        const std::int64_t rank = std::max<std::int64_t>(3, dimensionHint(audio));
        Shape fallback(static_cast<std::size_t>(rank - 1), 1);
        fallback.push_back(audioSampleCount);
        fbankInputShape = sanitizedShape(audio, fallback);
    }
    if (!hasMultiArrayOutput(*fbankModel, "fbank_features")) fail("FBANK model missing `fbank_features` multiarray output");
    if (!inputConstraint(*embeddingModel, "fbank_features")) fail("Embedding model missing `fbank_features` multiarray input");
    const MLMultiArrayConstraint* weights = inputConstraint(*embeddingModel, "weights");
    if (!weights) fail("Embedding model missing `weights` multiarray input");
    weightFrameCount = std::max<std::int64_t>(1, resolveElementCount(weights, 589));
    {
        const std::int64_t rank = std::max<std::int64_t>(2, dimensionHint(weights));
        Shape fallback(static_cast<std::size_t>(rank - 1), 1);
        fallback.push_back(weightFrameCount);
        weightInputShape = sanitizedShape(weights, fallback);
    }
    modelBatchLimit = std::max<std::int64_t>(1, std::min<std::int64_t>(config.embedding.batchSize, 32));
    if (!hasOutput(*embeddingModel, "embedding")) fail("Embedding model missing `embedding` multiarray output");
    logger.debug("Offline embedding configured with FBANK input audio[" + joined(fbankInputShape) +
                 "] \u2192 fbank_features; embedding consumes fbank_features + weights[" + joined(weightInputShape) +
                 "] (frames=" + std::to_string(weightFrameCount) + "), maxBatch=" + std::to_string(modelBatchLimit) +
                 ", output=embedding");
}

std::int64_t OfflineEmbeddingExtractor::windowSamples() const { return config.samplesPerWindow(); }

MLMultiArrayPtr OfflineEmbeddingExtractor::prepareFbankInput(const float* chunk, std::int64_t length) const {
    auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    const std::int64_t n = std::min({audioSampleCount, length, array->count()});
    if (n <= 0) return array;
    // The samples lie along the last dimension; copy row by row when it is padded.
    const std::int64_t last = fbankInputShape.back();
    float* base = array->mutableData<float>();
    for (std::int64_t done = 0; done < n;) {
        const std::int64_t take = std::min(last, n - done);
        std::memcpy(base + array->storageOffset(done), chunk + done, static_cast<std::size_t>(take) * sizeof(float));
        done += take;
    }
    return array;
}

std::vector<MLMultiArrayPtr> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MLMultiArrayPtr>& audioArrays) const {
    std::vector<MLMultiArrayPtr> out;
    out.reserve(audioArrays.size());
    for (std::size_t k = 0; k < audioArrays.size(); ++k) {
        ZeroCopyDiarizerFeatureProvider input({{fbankInputName, MLFeatureValue::fromMultiArray(audioArrays[k])}});
        auto result = fbankModel->prediction(input);
        auto features = result->multiArrayValue(fbankOutputName);
        if (!features)
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                            " output at batch index " + std::to_string(k));
        // The features go on to the embedding model as they are: they must have the shape it declares
        // for them (a dynamic dimension any size) and finite values; checked here, once per window.
        try {
            const platform::coreml::ModelOutput output(features, "FBank", fbankOutputName);
            output.requireCount(1);
            if (const MLMultiArrayConstraint* wanted = inputConstraint(*embeddingModel, fbankFeatureName);
                wanted && !wanted->shape.empty()) {
                std::vector<platform::coreml::DimRule> rules;
                for (auto d : wanted->shape) rules.push_back(d > 0 ? platform::coreml::DimRule(d) : platform::coreml::anyDim);
                output.require(rules);
            }
            (void)output.values<float>(platform::coreml::Finite::required);
        } catch (const platform::coreml::ModelOutputError& e) {
            throw OfflineDiarizationError::processingFailed(e.what());
        }
        out.push_back(std::move(features));
    }
    if (out.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(out.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    return out;
}

MLMultiArrayPtr OfflineEmbeddingExtractor::runFbankModel(const MLMultiArrayPtr& audioArray) const {
    auto outputs = runFbankBatch({audioArray});
    if (outputs.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return outputs.front();
}

MLMultiArrayPtr OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
    const std::int64_t n = std::min({static_cast<std::int64_t>(weights.size()), weightFrameCount, array->count()});
    float* base = array->mutableData<float>();
    for (std::int64_t i = 0; i < n; ++i) base[array->storageOffset(i)] = weights[i];
    return array;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MLMultiArrayPtr& fbankFeatures,
                                                                const MLMultiArrayPtr& weightsArray) const {
    ZeroCopyDiarizerFeatureProvider input({{fbankFeatureName, MLFeatureValue::fromMultiArray(fbankFeatures)},
                                           {weightInputName, MLFeatureValue::fromMultiArray(weightsArray)}});
    auto result = embeddingModel->prediction(input);
    auto embedding = result->multiArrayValue(embeddingOutputName);
    if (!embedding) throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
    try {
        const platform::coreml::ModelOutput output(embedding, "Embedding", embeddingOutputName);
        const auto values = output.values<float>(platform::coreml::Finite::required);
        // One embedding of the PLDA transform's width: more or fewer values are another model's.
        if (values.count() != pldaTransform.embeddingDimension)
            throw output.refusal(std::to_string(pldaTransform.embeddingDimension) + " values");
        auto dense = values.dense();
        // A vector without a direction matches every speaker and none.
        platform::coreml::requireDirections(dense, static_cast<std::int64_t>(dense.size()), "Embedding", embeddingOutputName);
        return dense;
    } catch (const platform::coreml::ModelOutputError& e) {
        throw OfflineDiarizationError::processingFailed(e.what());
    }
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    auto audio = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    auto features = runFbankModel(audio);
    (void)runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f)));
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const std::int64_t startSample = roundedSample(sampleRate * startSeconds);
    const std::int64_t endSample = roundedSample(sampleRate * endSeconds);
    const std::int64_t totalSamples = audioSource.sampleCount();
    const std::int64_t window = windowSamples();
    const std::int64_t from = std::max<std::int64_t>(0, startSample);
    std::int64_t length = std::min(totalSamples, endSample) - from;
    length = std::min(length, window);
    if (length < 1)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + doubleText(startSeconds) + "s, " +
                                                        doubleText(endSeconds) + "s)");
    std::vector<float> buffer(static_cast<std::size_t>(window), 0.0f);
    audioSource.copySamples(buffer.data(), from, length);
    auto features = runFbankModel(prepareFbankInput(buffer.data(), length));
    double active = std::round(static_cast<double>(length) / static_cast<double>(window) * static_cast<double>(weightFrameCount));
    const std::int64_t activeFrames =
        std::max<std::int64_t>(1, std::min<std::int64_t>(static_cast<std::int64_t>(active), weightFrameCount));
    std::vector<float> weights(static_cast<std::size_t>(weightFrameCount), 0.0f);
    std::fill(weights.begin(), weights.begin() + activeFrames, 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(weights));
}

}  // namespace vocalith
