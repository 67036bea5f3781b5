#include "nemotron/NemotronDecoderStep.hpp"

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::MLPredictionOptions;
using platform::coreml::OutputName;

const OutputName& NemotronDecoderStep::decoderHName() {
    static const OutputName name("Nemotron decoder", "h_out");
    return name;
}

const OutputName& NemotronDecoderStep::decoderCName() {
    static const OutputName name("Nemotron decoder", "c_out");
    return name;
}

NemotronDecoderStep::Prediction NemotronDecoderStep::predictionNetwork(const MLModel& decoder, const Inputs& state,
                                                                       std::int64_t decoderHidden,
                                                                       const MLPredictionOptions& options,
                                                                       const char* failure) {
    static const OutputName decoderOutName("Nemotron decoder", "decoder_out");
    auto out = decoder.prediction(MLDictionaryFeatureProvider(state), options);
    auto decoderOut = out->multiArrayValue("decoder_out");
    Prediction p{nullptr, out->multiArrayValue("h_out"), out->multiArrayValue("c_out")};
    if (!decoderOut || !p.h || !p.c) throw ASRError::processingFailed(failure);
    p.decoderOut = NemotronTensorHelpers::sliceDecoderOutput(decoderOut, decoderOutName, decoderHidden);
    return p;
}

NemotronDecoderStep::FusedNames NemotronDecoderStep::FusedNames::of(const std::string& model,
                                                                   const std::string& scores) {
    return {OutputName(model, scores), OutputName(model, "h_out"), OutputName(model, "c_out")};
}

NemotronDecoderStep NemotronDecoderStep::fused(const MLModel& decoderJoint, const Inputs& inputs,
                                               const MLPredictionOptions& options, const char* failure) {
    static const auto names = FusedNames::of("Nemotron decoder_joint", "logits");
    return fused(decoderJoint, inputs, options, failure, names);
}

NemotronDecoderStep NemotronDecoderStep::fused(const MLModel& model, const Inputs& inputs,
                                               const MLPredictionOptions& options, const char* failure,
                                               const FusedNames& names) {
    auto out = model.prediction(MLDictionaryFeatureProvider(inputs), options);
    NemotronDecoderStep step{out->multiArrayValue(names.scores.output()), out->multiArrayValue(names.h.output()),
                             out->multiArrayValue(names.c.output()), &names.scores, &names.h, &names.c};
    if (!step.logits || !step.h || !step.c) throw ASRError::processingFailed(failure);
    return step;
}

NemotronDecoderStep NemotronDecoderStep::bare(const MLModel& decoder, const MLModel& joint, const Inputs& state,
                                              const MLMultiArrayPtr& frame, std::int64_t decoderHidden,
                                              const MLPredictionOptions& decoderOptions,
                                              const MLPredictionOptions& jointOptions, const char* decoderFailure,
                                              const char* jointFailure) {
    static const OutputName logitsName("Nemotron joint", "logits");
    auto p = predictionNetwork(decoder, state, decoderHidden, decoderOptions, decoderFailure);
    auto out = joint.prediction(MLDictionaryFeatureProvider(Inputs{{"encoder", frame}, {"decoder", p.decoderOut}}),
                                jointOptions);
    NemotronDecoderStep step{out->multiArrayValue("logits"), std::move(p.h), std::move(p.c), &logitsName,
                             &decoderHName(), &decoderCName()};
    if (!step.logits) throw ASRError::processingFailed(jointFailure);
    return step;
}

}  // namespace vocalith
