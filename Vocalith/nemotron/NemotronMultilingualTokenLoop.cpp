#include "nemotron/NemotronMultilingualTokenLoop.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "nemotron/NemotronDecoderStep.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocalith {

using platform::coreml::MLMultiArrayPtr;
using platform::coreml::MLPredictionOptions;
using platform::coreml::ModelOutput;
using platform::coreml::ModelOutputError;
using platform::coreml::OutputName;
using H = NemotronTensorHelpers;
using Inputs = std::map<std::string, MLMultiArrayPtr>;
using Step = NemotronMultilingualTokenLoop::Step;

namespace {

// The greedy choice on one step's logits: exactly the vocabulary and the blank, so the choice is a
// token id; read as contiguous 32-bit floats (converted when the model gave another type or layout).
std::int64_t chooseToken(NemotronMultilingualStreamState& stream, const MLMultiArrayPtr& logits,
                         const OutputName& name) {
    try {
        const ModelOutput output(logits, name);
        const std::int64_t scores = stream.config.vocabSize + 1;
        if (output.array().count() != scores) {
            throw output.refusal(std::to_string(scores) + " scores (the vocabulary and the blank)");
        }
        // NaN wins no comparison: non-finite logits would choose a token without a word of warning.
        const auto values = output.values<float>(platform::coreml::Finite::required);
        std::vector<float> scratch;
        return StreamingNemotronMultilingualAsrManager::selectToken(stream, H::rowMajor(values, scratch));
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

Inputs with(const Inputs& state, const char* name, const MLMultiArrayPtr& value) {
    Inputs in = state;
    in.emplace(name, value);
    return in;
}

// The greedy choice on a logits step.
Step chosen(NemotronMultilingualStreamState& stream, const NemotronDecoderStep& result) {
    return {chooseToken(stream, result.logits, *result.logitsName), result.h, result.c, result.hName, result.cName};
}

// The fused model that takes the encoder's projection of the frame.
Step noEncProjStep(NemotronMultilingualStreamState& stream, const Inputs& inputs, bool drain) {
    static const auto names = NemotronDecoderStep::FusedNames::of("Nemotron decoder_joint_noencproj", "logits");
    const auto& models = stream.models;
    return chosen(stream, NemotronDecoderStep::fused(
                              *models.decoderJointNoEncProj, inputs,
                              models.decoderJointNoEncProjPredictionOptions.value_or(MLPredictionOptions{}),
                              drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed", names));
}

// The fused model that gives the chosen token itself.
Step argmaxStep(NemotronMultilingualStreamState& stream, const Inputs& inputs, bool drain) {
    static const auto names = NemotronDecoderStep::FusedNames::of("Nemotron decoder_joint_argmax", "token_id");
    const auto& models = stream.models;
    const char* failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
    const auto result = NemotronDecoderStep::fused(
        *models.decoderJointArgmax, inputs, models.decoderJointArgmaxPredictionOptions.value_or(MLPredictionOptions{}),
        failure, names);
    if (result.logits->count() < 1) throw ASRError::processingFailed(failure);
    // A token id from the model indexes the vocabulary: finite, whole and at most the blank.
    try {
        const ModelOutput ids(result.logits, names.scores);
        return {ids.checkedIndex(ids.number(0), stream.config.vocabSize + 1, "token id"), result.h, result.c,
                result.hName, result.cName};
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

}  // namespace

NemotronMultilingualTokenLoop::FrameInputs NemotronMultilingualTokenLoop::frameInputs(const Values& encoded,
                                                                                      const Values* encoderProj,
                                                                                      std::int64_t frame) const {
    const auto& models = stream_.models;
    FrameInputs inputs;
    if (models.encoderStepBuf) {
        H::fillEncoderStep(*models.encoderStepBuf, encoded, frame);
        inputs.step = models.encoderStepBuf;
    } else {
        inputs.step = H::extractEncoderStep(encoded, frame);
    }
    if (encoderProj && models.decoderJointNoEncProj) {
        if (models.encoderProjStepBuf) {
            H::fillEncoderProjStep(*models.encoderProjStepBuf, *encoderProj, frame);
            inputs.projStep = models.encoderProjStepBuf;
        } else {
            inputs.projStep = H::extractEncoderProjStep(*encoderProj, frame);
        }
    }
    return inputs;
}

Step NemotronMultilingualTokenLoop::step(const FrameInputs& frame, bool noPrealloc, bool drain) {
    auto& stream = stream_;
    const auto& models = stream.models;
    MLMultiArrayPtr token;
    if (models.tokenInputBuf && !noPrealloc) {
        models.tokenInputBuf->mutableData<std::int32_t>()[0] = position_.token;
        token = models.tokenInputBuf;
    } else {
        token = H::int32Array(position_.token, {1, 1});
    }
    const MLMultiArrayPtr length = models.tokenLenBuf && !noPrealloc ? models.tokenLenBuf : H::int32Array(1, {1});
    const Inputs state{{"token", token}, {"token_length", length}, {"h_in", position_.h}, {"c_in", position_.c}};
    // The bias works on logits, which the fused arg-max model does not give: with a vocabulary
    // it comes after every logits path.
    const bool argmaxPath = models.decoderJointArgmax &&
                            (!stream.vocabularyBias || (!models.decoderJoint && !(models.decoder && models.joint)));
    if (models.decoderJointNoEncProj && frame.projStep) {
        return noEncProjStep(stream, with(state, "encoder_proj", frame.projStep), drain);
    }
    if (argmaxPath) return argmaxStep(stream, with(state, "encoder", frame.step), drain);
    if (models.decoderJoint) {
        return chosen(stream,
                      NemotronDecoderStep::fused(*models.decoderJoint, with(state, "encoder", frame.step),
                                                 models.decoderJointPredictionOptions.value_or(MLPredictionOptions{}),
                                                 drain ? "Drain B1 failed" : "Fused decoder_joint failed"));
    }
    if (models.decoder && models.joint) {
        // A drain runs the bare models with default options, as the window's decoder step owns
        // the decoder's stored ones.
        const MLPredictionOptions none;
        return chosen(stream, NemotronDecoderStep::bare(*models.decoder, *models.joint, state, frame.step,
                                                        stream.config.decoderHidden,
                                                        drain ? none : models.decoderPredictionOptions.value_or(none),
                                                        drain ? none : models.jointPredictionOptions.value_or(none),
                                                        drain ? "Drain decoder failed" : "Decoder failed",
                                                        drain ? "Drain joint failed" : "Joint failed"));
    }
    throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

void NemotronMultilingualTokenLoop::decodeFrames(const Values& encoded, const Values* encoderProj,
                                                 std::int64_t frames) {
    const std::int64_t blank = stream_.config.blankIdx;
    const bool noPrealloc = std::getenv("VOCALITH_DISABLE_TOKEN_PREALLOC") != nullptr;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const FrameInputs inputs = frameInputs(encoded, encoderProj, frame);
        for (int onFrame = 0; onFrame < kMaxSymbolsPerFrame; ++onFrame) {
            const Step result = step(inputs, noPrealloc, false);
            if (result.token == blank) break;
            take(result.token, frame, result.h, *result.hName, result.c, *result.cName);
        }
    }
}

void NemotronMultilingualTokenLoop::take(std::int64_t token, std::int64_t frame, const MLMultiArrayPtr& h,
                                         const OutputName& hName, const MLMultiArrayPtr& c, const OutputName& cName) {
    newTokens_.push_back(static_cast<int>(token));
    emit(static_cast<int>(token), frame);
    position_.token = static_cast<std::int32_t>(token);
    position_.h = H::fedBackState(h, hName, *position_.h);
    position_.c = H::fedBackState(c, cName, *position_.c);
}

void NemotronMultilingualTokenLoop::emit(int token, std::int64_t frameInChunk) {
    auto& stream = stream_;
    auto& decode = stream.decode;
    decode.accumulatedTokenIds.push_back(token);
    if (stream.vocabularyBias) stream.vocabularyBias->observe(token);
    if (stream.config.langTagTokenIds.count(token)) {
        if (!decode.firstDetectedLanguage) {
            // The tag's piece as the decoder reports it, without its brackets.
            const auto decoded = stream.models.tokenizer->decode({token});
            std::optional<std::string> piece;
            if (decoded.detectedLanguage) piece = "<" + *decoded.detectedLanguage + ">";
            else if (!decoded.text.empty()) piece = decoded.text;
            if (piece) decode.firstDetectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
        return;
    }
    const double start =
        static_cast<double>(decode.absoluteFrameBase + frameInChunk) * ASRConstants::secondsPerEncoderFrame;
    decode.accumulatedTokenTimings.emplace_back(stream.models.tokenizer->rawToken(token).value_or(std::string()), token,
                                                start, start + ASRConstants::secondsPerEncoderFrame, 1.0f);
}

}  // namespace vocalith
