#include "tts/styletts2/StyleTTS2Synthesizer.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/styletts2/StyleTTS2Constants.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2GlueOps.hpp"
#include "tts/styletts2/StyleTTS2ModelStore.hpp"
#include "tts/styletts2/StyleTTS2MultiArray.hpp"
#include "tts/styletts2/StyleTTS2NoiseSource.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayPtr;
using Arrays = std::map<std::string, MLMultiArrayPtr>;
using Shape = std::vector<std::int64_t>;
namespace cm = platform::coreml;

namespace {

std::unique_ptr<MLFeatureProvider> predict(const MLModel& model, const Arrays& inputs, const std::string& stage) {
    try {
        return model.prediction(MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& error) {
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

// An output's finite values in row-major order through the checked reader, of the given shape;
// a refusal is the stage's inference failure.
std::vector<float> checkedFloats(const MLMultiArrayPtr& value, const std::string& stage, const std::string& name,
                                 std::initializer_list<cm::DimRule> rules) {
    try {
        return cm::ModelOutput(value, stage, name).values<float>(rules, cm::Finite::required).dense();
    } catch (const cm::ModelOutputError& e) {
        throw StyleTTS2Error::inferenceFailed(stage, e.what());
    }
}

std::vector<float> singleOutput(const MLModel& model, const MLFeatureProvider& output, const std::string& stage,
                                std::initializer_list<cm::DimRule> rules) {
    const auto& names = model.modelDescription().outputNames;
    MLMultiArrayPtr value = names.empty() ? nullptr : output.multiArrayValue(names.front());
    if (!value) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return checkedFloats(value, stage, names.front(), rules);
}

// The outputs in ascending name order; the models' names are chosen to sort as the chain reads them.
std::vector<MLMultiArrayPtr> sortedOutputs(const MLModel& model, const MLFeatureProvider& output,
                                           const std::string& stage, std::size_t expected) {
    std::vector<std::string> names = model.modelDescription().outputNames;
    std::sort(names.begin(), names.end());
    if (names.size() != expected)
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(names.size()));
    std::vector<MLMultiArrayPtr> values;
    for (const auto& name : names) {
        auto value = output.multiArrayValue(name);
        if (!value) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        values.push_back(std::move(value));
    }
    return values;
}

// A model output whose size does not fit the counts the chain derives ends the call here, before
// it reaches a tensor of the wrong shape.
void requireCount(std::size_t count, std::int64_t expected, const std::string& name, const std::string& shape) {
    if (static_cast<std::int64_t>(count) != expected || expected <= 0)
        throw StyleTTS2Error::invalidTensorShape(name, shape, std::to_string(count) + " values");
}

void requireDivisible(std::size_t count, std::int64_t divisor, const std::string& name, const std::string& shape) {
    if (divisor <= 0 || count == 0 || count % static_cast<std::size_t>(divisor) != 0)
        throw StyleTTS2Error::invalidTensorShape(name, shape, std::to_string(count) + " values");
}

namespace MA = StyleTTS2MultiArray;
namespace Glue = StyleTTS2GlueOps;

// The text encoder's features, C channels by the N tokens.
struct TextFeatures {
    std::vector<float> values;
    std::int64_t channels = 0;
};

TextFeatures encodeText(StyleTTS2ModelStore& store, const std::vector<std::int32_t>& tokenIds, std::int64_t tokenCount) {
    const auto textEncoder = store.textEncoder();
    const Arrays inputs{{"tokens", MA::makeInt32(tokenIds, {1, tokenCount})},
                        {"input_lengths", MA::makeInt32({static_cast<std::int32_t>(tokenCount)}, {1})},
                        {"text_mask", MA::makeFloat32(std::vector<float>(tokenCount, 0.0f), {1, tokenCount})}};
    TextFeatures features;
    features.values = singleOutput(*textEncoder, *predict(*textEncoder, inputs, "text_encoder"), "text_encoder",
                            {1, cm::anyDim, tokenCount});
    requireDivisible(features.values.size(), tokenCount, "text_encoder", "[1, C, " + std::to_string(tokenCount) + "]");
    features.channels = static_cast<std::int64_t>(features.values.size()) / tokenCount;
    return features;
}

// BERT on the token axis padded to T: its duration embedding and d_en cut back to the N tokens.
struct BertFeatures {
    std::vector<float> duration;
    std::vector<float> dEn;
};

BertFeatures runBert(StyleTTS2ModelStore& store, const std::vector<std::int32_t>& tokenIds, std::int64_t tokenCount,
                     std::int64_t tokenSlots) {
    std::vector<std::int32_t> padded(tokenIds);
    padded.resize(static_cast<std::size_t>(tokenSlots), 0);
    std::vector<std::int32_t> mask(static_cast<std::size_t>(tokenSlots), 0);
    std::fill(mask.begin(), mask.begin() + tokenCount, 1);
    const auto bert = store.bertModel(tokenCount);
    const Arrays inputs{{"tokens", MA::makeInt32(padded, {1, tokenSlots})}, {"attention_mask", MA::makeInt32(mask, {1, tokenSlots})}};
    const auto output = predict(*bert, inputs, "bert");
    const auto values = sortedOutputs(*bert, *output, "bert", 2);
    BertFeatures features;
    features.duration = checkedFloats(values[0], "bert", "bert_dur", {1, tokenSlots, cm::anyDim});
    const auto shape = MA::shape(*values[1]);
    if (shape.size() != 3 || shape[2] != tokenSlots)
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(tokenSlots) + "]",
                                                 platform::coreml::shapeText(shape));
    const std::int64_t channels = shape[1];
    const auto full = checkedFloats(values[1], "bert", "d_en", {1, cm::anyDim, tokenSlots});
    features.dEn.resize(static_cast<std::size_t>(channels * tokenCount));
    for (std::int64_t channel = 0; channel < channels; ++channel)
        std::copy_n(full.begin() + channel * tokenSlots, tokenCount, features.dEn.begin() + channel * tokenCount);
    return features;
}

// The style of the reference recording.
std::vector<float> referenceStyle(StyleTTS2ModelStore& store, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames) {
    const auto refEncoder = store.refEncoder();
    // The caller's frame count is held against the mel it handed over before it is multiplied.
    const std::int64_t melFrames =
        referenceMelFrames >= 1 &&
                referenceMelFrames <= static_cast<std::int64_t>(referenceMel.size()) / StyleTTS2Constants::melNMels
            ? referenceMelFrames
            : 0;
    requireCount(referenceMel.size(), StyleTTS2Constants::melNMels * melFrames, "ref_encoder.mel",
                 "[1, 1, 80, " + std::to_string(referenceMelFrames) + "]");
    return singleOutput(
        *refEncoder,
        *predict(*refEncoder,
                 {{"mel", MA::makeFloat32(referenceMel, {1, 1, StyleTTS2Constants::melNMels, referenceMelFrames})}},
                 "ref_encoder"),
        "ref_encoder", {1, StyleTTS2Constants::styleDim});
}

// The style the sampler predicts from seeded noise.
std::vector<float> predictedStyle(StyleTTS2ModelStore& store, const std::vector<float>& bertDur,
                                  const std::vector<float>& refS, std::int64_t tokenCount, std::int64_t tokenSlots,
                                  std::uint64_t noiseSeed) {
    requireDivisible(bertDur.size(), tokenSlots, "bert", "[1, " + std::to_string(tokenSlots) + ", C]");
    const std::int64_t Cb = static_cast<std::int64_t>(bertDur.size()) / tokenSlots;
    StyleTTS2NoiseSource noise(noiseSeed);
    const auto noiseInit = noise.nextGaussianArray(256);
    std::vector<float> aux;
    aux.reserve(4 * 256);
    for (int i = 0; i < 4; ++i) {
        const auto draw = noise.nextGaussianArray(256);
        aux.insert(aux.end(), draw.begin(), draw.end());
    }
    const auto sampler = store.samplerModel(tokenCount);
    const Arrays inputs{{"noise_init", MA::makeFloat32(noiseInit, {1, 1, 256})},
                        {"noises_aux", MA::makeFloat32(aux, {4, 1, 1, 256})},
                        {"embedding", MA::makeFloat32(bertDur, {1, tokenSlots, Cb})},
                        {"features", MA::makeFloat32(refS, {1, static_cast<std::int64_t>(refS.size())})}};
    return singleOutput(*sampler, *predict(*sampler, inputs, "fused_diffusion_sampler"), "fused_diffusion_sampler",
                        {1, StyleTTS2Constants::styleDim});
}

// The duration predictor's features of the N tokens and its duration logits.
struct DurationOutputs {
    std::vector<float> features;
    MLMultiArrayPtr logits;
};

DurationOutputs predictDurations(StyleTTS2ModelStore& store, const std::vector<float>& dEn,
                                 const std::vector<float>& s128, std::int64_t tokenCount) {
    const auto durationPredictor = store.durationPredictor();
    const std::int64_t dEnChannels = static_cast<std::int64_t>(dEn.size()) / tokenCount;
    const Arrays inputs{{"d_en", MA::makeFloat32(dEn, {1, dEnChannels, tokenCount})},
                        {"s", MA::makeFloat32(s128, {1, 128})},
                        {"text_mask", MA::makeFloat32(std::vector<float>(tokenCount, 0.0f), {1, tokenCount})}};
    const auto output = predict(*durationPredictor, inputs, "duration_predictor");
    const auto values = sortedOutputs(*durationPredictor, *output, "duration_predictor", 2);
    return {checkedFloats(values[0], "duration_predictor", "d_feat", {1, tokenCount, cm::anyDim}), values[1]};
}

// F0, noise and the harmonic source over the F frames.
struct SourceSignals {
    std::vector<float> f0, n, har;
};

SourceSignals sourceSignals(StyleTTS2ModelStore& store, const std::vector<float>& en, std::int64_t Cd,
                            std::int64_t frameCount, const std::vector<float>& s128) {
    const auto f0nHar = store.fusedF0nHarSource();
    const Arrays inputs{{"en", MA::makeFloat32(en, {1, Cd, frameCount})}, {"s", MA::makeFloat32(s128, {1, 128})}};
    const auto output = predict(*f0nHar, inputs, "fused_f0n_har_source");
    const auto values = sortedOutputs(*f0nHar, *output, "fused_f0n_har_source", 3);
    return {checkedFloats(values[0], "fused_f0n_har_source", "f0_pred", {1, cm::anyDim}),
            checkedFloats(values[1], "fused_f0n_har_source", "n_pred", {1, cm::anyDim}),
            checkedFloats(values[2], "fused_f0n_har_source", "source_har", {1, 1, cm::anyDim})};
}

// The decoder's two halves: the front half over the aligned features, then the upsampler's waveform.
std::vector<float> decodeWaveform(StyleTTS2ModelStore& store, const std::vector<float>& asr, std::int64_t Ct,
                                  std::int64_t frameCount, const SourceSignals& source, const std::vector<float>& ref128) {
    const auto decoderPre = store.decoderPre();
    std::vector<float> xPre;
    {
        const Arrays inputs{{"asr", MA::makeFloat32(asr, {1, Ct, frameCount})},
                            {"f0_pred", MA::makeFloat32(source.f0, {1, static_cast<std::int64_t>(source.f0.size())})},
                            {"n_pred", MA::makeFloat32(source.n, {1, static_cast<std::int64_t>(source.n.size())})},
                            {"ref", MA::makeFloat32(ref128, {1, 128})}};
        xPre = singleOutput(*decoderPre, *predict(*decoderPre, inputs, "decoder_pre"), "decoder_pre", {1, 512, 2 * frameCount});
    }
    const auto decoderUpsample = store.decoderUpsample();
    const Arrays inputs{
        {"x_pre", MA::makeFloat32(xPre, {1, 512, 2 * frameCount})},
        {"ref", MA::makeFloat32(ref128, {1, 128})},
        {"har_source", MA::makeFloat32(source.har, {1, 1, static_cast<std::int64_t>(source.har.size())})}};
    return singleOutput(*decoderUpsample, *predict(*decoderUpsample, inputs, "decoder_upsample"), "decoder_upsample",
                        {1, cm::anyDim});
}

// The waveform without its tail; samples far past full scale are the model's failure, not sound.
std::vector<float> trimmedWaveform(std::vector<float> waveform) {
    const auto trim = static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples);
    if (waveform.size() <= trim) return {};
    waveform.resize(waveform.size() - trim);
    try {
        cm::requireAudio(waveform, "decoder_upsample", "waveform");
    } catch (const cm::ModelOutputError& e) {
        throw StyleTTS2Error::inferenceFailed("decoder_upsample", e.what());
    }
    return waveform;
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed) const {
    // N tokens, T token slots of the fixed-size models, F frames.
    const auto tokenCount = static_cast<std::int64_t>(tokenIds.size());
    if (tokenCount == 0) throw StyleTTS2Error::inferenceFailed("text_encoder", "no token ids");
    // The token axis of the fixed-size BERT and sampler models.
    const std::int64_t tokenSlots = tokenCount <= StyleTTS2Constants::defaultBertTokens ? StyleTTS2Constants::defaultBertTokens
                                                                       : StyleTTS2ModelStore::resolveBucket(tokenCount);
    StyleTTS2ModelStore& store = *store_;
    const TextFeatures text = encodeText(store, tokenIds, tokenCount);
    const BertFeatures bert = runBert(store, tokenIds, tokenCount, tokenSlots);
    const std::vector<float> refS = referenceStyle(store, referenceMel, referenceMelFrames);
    const std::vector<float> sPred = predictedStyle(store, bert.duration, refS, tokenCount, tokenSlots, noiseSeed);
    // Acoustic half for the decoder, prosodic half for the predictors.
    const auto style = Glue::blendStyle(sPred, refS, alpha, beta);
    const DurationOutputs durationOutputs = predictDurations(store, bert.dEn, style.s128, tokenCount);

    // Durations and the token-to-frame alignment.
    const auto durations = Glue::roundDurations(durationOutputs.logits);
    if (static_cast<std::int64_t>(durations.size()) != tokenCount)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(tokenCount) + ", C]",
                                                 platform::coreml::shapeText(durationOutputs.logits->shape()));
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    const std::int64_t frameCount = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(tokenCount) + " tokens \u2192 " + std::to_string(frameCount) + " frames");

    // Features stretched to frames, shifted by one frame.
    const std::vector<float>& durationFeatures = durationOutputs.features;
    requireDivisible(durationFeatures.size(), tokenCount, "duration_predictor", "[1, " + std::to_string(tokenCount) + ", C]");
    const std::int64_t Cd = static_cast<std::int64_t>(durationFeatures.size()) / tokenCount;
    const auto dT = Glue::transposeLast2D(durationFeatures, tokenCount, Cd);
    const auto en = Glue::hifiganShift(Glue::matmulAligned(dT, Cd, tokenCount, alignment.matrix, frameCount), Cd, frameCount);
    const auto asr =
        Glue::hifiganShift(Glue::matmulAligned(text.values, text.channels, tokenCount, alignment.matrix, frameCount), text.channels, frameCount);

    const SourceSignals source = sourceSignals(store, en, Cd, frameCount, style.s128);
    return trimmedWaveform(decodeWaveform(store, asr, text.channels, frameCount, source, style.ref128));
}

}  // namespace vocalith
