#include "asr/TdtModelInference.hpp"

#include <limits>
#include <type_traits>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/NumericCast.hpp"
#include "asr/ShapeText.hpp"
#include "asr/StridedCopy.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModelError.hpp"
#include "runtime/ANEMemoryUtils.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr std::int64_t kDecoderWidth = ASRConstants::decoderHiddenSize;

bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

template <class T>
std::optional<std::vector<T>> extractArray(const MLMultiArrayPtr& array, const std::string& key,
                                           MLMultiArrayDataType wanted, const char* typeWord) {
    if (!array) return std::nullopt;
    if (array->dataType() != wanted) {
        throw ASRError::processingFailed(std::string("Expected ") + typeWord + " for " + key + ", got " +
                                         std::to_string(platform::coreml::rawValue(array->dataType())));
    }
    std::vector<T> values;
    try {
        const platform::coreml::ModelOutput out(array, "Joint decision", key);
        if constexpr (std::is_same_v<T, int>) {
            // Read in place; each id must be one an id can be.
            const auto ids = out.values<std::int32_t>();
            values.resize(static_cast<std::size_t>(ids.count()));
            ids.copyRange(0, ids.count(), values.data());
            for (const int id : values) {
                if (id < 0 || id == std::numeric_limits<std::int32_t>::max()) {
                    (void)out.checkedIndex(id, std::numeric_limits<std::int32_t>::max(), "id");
                }
            }
        } else {
            values = out.floats(0, platform::coreml::Finite::required);
        }
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return values;
}

const MLMultiArrayPtr& requireOutput(const MLMultiArrayPtr& array, const char* name) {
    if (!array) throw ASRError::processingFailed(std::string("Joint decision output missing ") + name);
    return array;
}

// A backing handed in again for the next step is left where it is: no reference count changes.
void back(MLMultiArrayPtr& slot, const MLMultiArrayPtr& array) {
    if (slot != array) slot = array;
}

// An output by the position found for it when the model is the bound one, else by name.
const MLMultiArrayPtr& outputOf(const platform::coreml::MLModelOutputs& output, bool bound,
                                const std::optional<std::size_t>& index, const char* name, MLMultiArrayPtr& byName) {
    static const MLMultiArrayPtr none;
    if (bound) return index ? output.multiArrayAt(*index) : none;
    byName = output.multiArrayValue(name);
    return byName;
}

// An empty backing slot for every output of the model, taken by position.
void sizeBackings(const platform::coreml::MLModel& model, platform::coreml::MLPredictionOptions& options) {
    options.outputBackingsByIndex.assign(model.modelDescription().outputNames.size(), nullptr);
}

// The projection is the joint's other input at every step of this token: NaN would poison it.
platform::coreml::OutputValues<float> finiteProjection(const MLMultiArray& projection) {
    try {
        static const platform::coreml::OutputName name("Decoder", "decoder");
        return platform::coreml::ModelOutput(projection, name).values<float>(platform::coreml::Finite::required);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

// The prediction network's four inputs, without building a dictionary for every token.
class DecoderInputProvider final : public platform::coreml::MLFeatureProvider {
public:
    DecoderInputProvider(const MLMultiArrayPtr& targets, const MLMultiArrayPtr& targetLength,
                         const MLMultiArrayPtr& hidden, const MLMultiArrayPtr& cell)
        : targets_(targets), targetLength_(targetLength), hidden_(hidden), cell_(cell) {
        for (const auto& [name, array] : {std::pair{"targets", &targets}, std::pair{"target_length", &targetLength},
                                          std::pair{"h_in", &hidden}, std::pair{"c_in", &cell}}) {
            if (!*array) {
                throw platform::coreml::MLModelError(platform::coreml::MLModelError::Code::featureType,
                                                     std::string("no array given for feature ") + name);
            }
        }
    }

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        const MLMultiArrayPtr* array = name == "targets"         ? &targets_
                                       : name == "target_length" ? &targetLength_
                                       : name == "h_in"          ? &hidden_
                                       : name == "c_in"          ? &cell_
                                                                 : nullptr;
        if (!array) return std::nullopt;
        return MLFeatureValue::fromMultiArray(*array);
    }

private:
    const MLMultiArrayPtr& targets_;
    const MLMultiArrayPtr& targetLength_;
    const MLMultiArrayPtr& hidden_;
    const MLMultiArrayPtr& cell_;
};

}  // namespace

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return MLFeatureValue::fromMultiArray(encoderStep_);
    if (name == "decoder_step") return MLFeatureValue::fromMultiArray(decoderStep_);
    return std::nullopt;
}

void TdtModelInference::bindModels(const platform::coreml::MLModel& decoder, const platform::coreml::MLModel& joint) {
    decoderOutputs_.model = &decoder;
    decoderOutputs_.projection = decoder.outputIndex("decoder");
    decoderOutputs_.hidden = decoder.outputIndex("h_out");
    decoderOutputs_.cell = decoder.outputIndex("c_out");
    sizeBackings(decoder, decoderOutputs_.options);
    jointOutputs_.model = &joint;
    jointOutputs_.tokenId = joint.outputIndex("token_id");
    jointOutputs_.tokenProb = joint.outputIndex("token_prob");
    jointOutputs_.duration = joint.outputIndex("duration");
    jointOutputs_.topKIds = joint.outputIndex("top_k_ids");
    jointOutputs_.topKLogits = joint.outputIndex("top_k_logits");
    sizeBackings(joint, jointOutputs_.options);
}

void TdtModelInference::unbindModels() {
    decoderOutputs_ = {};
    jointOutputs_ = {};
}

DecoderStateBuffers DecoderStateBuffers::matching(const TdtDecoderState& state) {
    return {ANEMemoryUtils::createAlignedArray(state.hiddenState->shape(), MLMultiArrayDataType::float32, true),
            ANEMemoryUtils::createAlignedArray(state.cellState->shape(), MLMultiArrayDataType::float32, true)};
}

TdtModelInference::DecoderStep TdtModelInference::runDecoder(int token, const TdtDecoderState& state,
                                                             const platform::coreml::MLModel& model,
                                                             const MLMultiArrayPtr& targetArray,
                                                             const MLMultiArrayPtr& targetLengthArray,
                                                             DecoderStateBuffers& spare) {
    targetArray->mutableData<std::int32_t>()[0] = token;
    const DecoderInputProvider input(targetArray, targetLengthArray, state.hiddenState, state.cellState);
    TdtDecoderState newState = state;
    MLMultiArrayPtr projection;
    std::unique_ptr<platform::coreml::MLModelOutputs> output;
    auto& bound = decoderOutputs_;
    if (&model == bound.model) {
        // By position: no name is looked up or built for the step.
        auto& backings = bound.options.outputBackingsByIndex;
        if (bound.hidden) backings[*bound.hidden] = spare.hidden;
        if (bound.cell) backings[*bound.cell] = spare.cell;
        output = model.predictionOutputs(input, bound.options);
        // Like update(): an output that is missing leaves its state as it was.
        if (bound.hidden && output->multiArrayAt(*bound.hidden)) {
            newState.hiddenState = output->multiArrayAt(*bound.hidden);
        }
        if (bound.cell && output->multiArrayAt(*bound.cell)) newState.cellState = output->multiArrayAt(*bound.cell);
        if (bound.projection) projection = output->multiArrayAt(*bound.projection);
    } else {
        predictionOptions.outputBackings["h_out"] = spare.hidden;
        predictionOptions.outputBackings["c_out"] = spare.cell;
        output = model.predictionOutputs(input, predictionOptions);
        newState.update(*output);
        projection = output->multiArrayValue("decoder");
    }
    // Whichever arrays the state gave up become the next run's spares.
    if (newState.hiddenState != state.hiddenState) spare.hidden = state.hiddenState;
    if (newState.cellState != state.cellState) spare.cell = state.cellState;
    return {std::move(output), std::move(newState), std::move(projection)};
}

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                                     const platform::coreml::MLModel& model, float* encoderDestPtr,
                                                     std::int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const MLMultiArrayPtr& tokenIdBacking,
                                                     const MLMultiArrayPtr& tokenProbBacking,
                                                     const MLMultiArrayPtr& durationBacking, bool needsTopK) {
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    auto& names = jointOutputs_;
    const bool bound = &model == names.model;
    if (bound) {
        auto& backings = names.options.outputBackingsByIndex;
        if (names.tokenId) back(backings[*names.tokenId], tokenIdBacking);
        if (names.tokenProb) back(backings[*names.tokenProb], tokenProbBacking);
        if (names.duration) back(backings[*names.duration], durationBacking);
    } else {
        predictionOptions.outputBackings["token_id"] = tokenIdBacking;
        predictionOptions.outputBackings["token_prob"] = tokenProbBacking;
        predictionOptions.outputBackings["duration"] = durationBacking;
    }
    std::unique_ptr<platform::coreml::MLModelOutputs> output;
    try {
        output = model.predictionOutputs(inputProvider, bound ? names.options : predictionOptions);
    } catch (const platform::coreml::MLModelError& e) {
        // The backings have the decision's one-element shape: an output of another shape is the
        // model's fault, reported as the decoder's own error.
        throw ASRError::processingFailed(std::string("Joint decision: ") + e.what());
    }

    // Held by the outputs (or, read by name, here): referenced, never copied.
    MLMultiArrayPtr byName[5];
    const MLMultiArrayPtr& tokenId =
        requireOutput(outputOf(*output, bound, names.tokenId, "token_id", byName[0]), "token_id");
    const MLMultiArrayPtr& tokenProb =
        requireOutput(outputOf(*output, bound, names.tokenProb, "token_prob", byName[1]), "token_prob");
    const MLMultiArrayPtr& duration =
        requireOutput(outputOf(*output, bound, names.duration, "duration", byName[2]), "duration");
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    // Three reads every step: under names made once they allocate nothing.
    static const platform::coreml::OutputName tokenName("Joint decision", "token_id");
    static const platform::coreml::OutputName probabilityName("Joint decision", "token_prob");
    static const platform::coreml::OutputName durationName("Joint decision", "duration");
    TdtJointDecision decision;
    decision.token = modelInteger(*tokenId, tokenName);
    try {
        decision.probability = platform::coreml::floatsWithin(platform::coreml::ModelOutput(*tokenProb, probabilityName),
                                                              0.0f, 1.0f, "a probability")
                                   .flat(0);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    decision.durationBin = modelInteger(*duration, durationName);
    if (needsTopK) {
        auto ids = extractArray<int>(outputOf(*output, bound, names.topKIds, "top_k_ids", byName[3]), "top_k_ids",
                                     MLMultiArrayDataType::int32, "Int32");
        auto logits = extractArray<float>(outputOf(*output, bound, names.topKLogits, "top_k_logits", byName[4]),
                                          "top_k_logits", MLMultiArrayDataType::float32, "Float32");
        if (ids.has_value() != logits.has_value()) {
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        }
        if (ids && ids->size() != logits->size()) {
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                             " vs " + std::to_string(logits->size()));
        }
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

MLMultiArrayPtr TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                              MLMultiArrayPtr destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeListText(shape));
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::to_string(platform::coreml::rawValue(projection.dataType())));
    }
    int hiddenAxis;
    if (shape[2] == kDecoderWidth) {
        hiddenAxis = 2;
    } else if (shape[1] == kDecoderWidth) {
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeListText(shape));
    }
    const int timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[static_cast<std::size_t>(timeAxis)] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeListText(shape));
    }
    if (destination) {
        const auto& d = destination->shape();
        if (destination->dataType() != MLMultiArrayDataType::float32 || d.size() != 3 || d[0] != 1 ||
            d[1] != kDecoderWidth || d[2] != 1) {
            std::string dims;
            for (std::size_t i = 0; i < d.size(); ++i) dims += (i ? "x" : "") + std::to_string(d[i]);
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dims);
        }
    } else {
        destination = ANEMemoryUtils::createAlignedArray({1, kDecoderWidth, 1}, MLMultiArrayDataType::float32, true);
    }
    const std::int64_t destStride = destination->strides()[1];
    const std::int64_t sourceStride = projection.strides()[static_cast<std::size_t>(hiddenAxis)];
    if (!fitsInt32(destStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    const auto values = finiteProjection(projection);
    stridedCopy(kDecoderWidth, values.storage().data(), sourceStride, destination->mutableData<float>(), destStride);
    return destination;
}

MLMultiArrayPtr TdtModelInference::decoderStepFor(const MLMultiArrayPtr& projection, MLMultiArrayPtr& destination) {
    if (!projection) throw ASRError::processingFailed("Invalid decoder output");
    const auto& shape = projection->shape();
    // Already the step's layout: the runtime takes it as it lies, so copying it into the padded
    // buffer would only be packed back again for every joint call.
    if (projection->dataType() == MLMultiArrayDataType::float32 && shape.size() == 3 && shape[0] == 1 &&
        shape[1] == kDecoderWidth && shape[2] == 1 && projection->isContiguous()) {
        (void)finiteProjection(*projection);
        return projection;
    }
    destination = normalizeDecoderProjection(*projection, destination);
    return destination;
}

}  // namespace vocalith
