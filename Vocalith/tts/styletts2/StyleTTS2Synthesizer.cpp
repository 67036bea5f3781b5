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

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed) const {
    namespace MA = StyleTTS2MultiArray;
    namespace Glue = StyleTTS2GlueOps;
    const auto N = static_cast<std::int64_t>(tokenIds.size());
    if (N == 0) throw StyleTTS2Error::inferenceFailed("text_encoder", "no token ids");

    // 1. Token axis of the fixed-size BERT and sampler models.
    const std::int64_t T =
        N <= StyleTTS2Constants::defaultBertTokens ? StyleTTS2Constants::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(N);

    // 2. Text encoder.
    const auto textEncoder = store_->textEncoder();
    std::vector<float> tEn;
    {
        const Arrays inputs{{"tokens", MA::makeInt32(tokenIds, {1, N})},
                            {"input_lengths", MA::makeInt32({static_cast<std::int32_t>(N)}, {1})},
                            {"text_mask", MA::makeFloat32(std::vector<float>(N, 0.0f), {1, N})}};
        tEn = singleOutput(*textEncoder, *predict(*textEncoder, inputs, "text_encoder"), "text_encoder",
                           {1, cm::anyDim, N});
    }
    requireDivisible(tEn.size(), N, "text_encoder", "[1, C, " + std::to_string(N) + "]");
    const std::int64_t Ct = static_cast<std::int64_t>(tEn.size()) / N;

    // 3. BERT on the padded token axis.
    std::vector<float> bertDur, dEn;
    std::int64_t C = 0;
    {
        std::vector<std::int32_t> padded(tokenIds);
        padded.resize(static_cast<std::size_t>(T), 0);
        std::vector<std::int32_t> mask(static_cast<std::size_t>(T), 0);
        std::fill(mask.begin(), mask.begin() + N, 1);
        const auto bert = store_->bertModel(N);
        const Arrays inputs{{"tokens", MA::makeInt32(padded, {1, T})}, {"attention_mask", MA::makeInt32(mask, {1, T})}};
        const auto output = predict(*bert, inputs, "bert");
        const auto values = sortedOutputs(*bert, *output, "bert", 2);
        bertDur = checkedFloats(values[0], "bert", "bert_dur", {1, T, cm::anyDim});
        const auto shape = MA::shape(*values[1]);
        if (shape.size() != 3 || shape[2] != T)
            throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(T) + "]",
                                                     platform::coreml::shapeText(shape));
        C = shape[1];
        const auto full = checkedFloats(values[1], "bert", "d_en", {1, cm::anyDim, T});
        dEn.resize(static_cast<std::size_t>(C * N));
        for (std::int64_t c = 0; c < C; ++c)
            std::copy_n(full.begin() + c * T, N, dEn.begin() + c * N);
    }

    // 4. Style of the reference recording.
    const auto refEncoder = store_->refEncoder();
    // The caller's frame count is held against the mel it handed over before it is multiplied.
    const std::int64_t melFrames =
        referenceMelFrames >= 1 &&
                referenceMelFrames <= static_cast<std::int64_t>(referenceMel.size()) / StyleTTS2Constants::melNMels
            ? referenceMelFrames
            : 0;
    requireCount(referenceMel.size(), StyleTTS2Constants::melNMels * melFrames, "ref_encoder.mel",
                 "[1, 1, 80, " + std::to_string(referenceMelFrames) + "]");
    const std::vector<float> refS = singleOutput(
        *refEncoder,
        *predict(*refEncoder, {{"mel", MA::makeFloat32(referenceMel, {1, 1, StyleTTS2Constants::melNMels, referenceMelFrames})}},
                 "ref_encoder"),
        "ref_encoder", {1, StyleTTS2Constants::styleDim});

    // 5. Predicted style from seeded noise.
    requireDivisible(bertDur.size(), T, "bert", "[1, " + std::to_string(T) + ", C]");
    const std::int64_t Cb = static_cast<std::int64_t>(bertDur.size()) / T;
    std::vector<float> sPred;
    {
        StyleTTS2NoiseSource noise(noiseSeed);
        const auto noiseInit = noise.nextGaussianArray(256);
        std::vector<float> aux;
        aux.reserve(4 * 256);
        for (int i = 0; i < 4; ++i) {
            const auto draw = noise.nextGaussianArray(256);
            aux.insert(aux.end(), draw.begin(), draw.end());
        }
        const auto sampler = store_->samplerModel(N);
        const Arrays inputs{{"noise_init", MA::makeFloat32(noiseInit, {1, 1, 256})},
                            {"noises_aux", MA::makeFloat32(aux, {4, 1, 1, 256})},
                            {"embedding", MA::makeFloat32(bertDur, {1, T, Cb})},
                            {"features", MA::makeFloat32(refS, {1, static_cast<std::int64_t>(refS.size())})}};
        sPred = singleOutput(*sampler, *predict(*sampler, inputs, "fused_diffusion_sampler"), "fused_diffusion_sampler",
                             {1, StyleTTS2Constants::styleDim});
    }

    // 6. Blend: acoustic half for the decoder, prosodic half for the predictors.
    const auto style = Glue::blendStyle(sPred, refS, alpha, beta);

    // 7. Duration predictor on the real token count.
    const auto durationPredictor = store_->durationPredictor();
    std::vector<float> d;
    MLMultiArrayPtr logits;
    {
        const std::int64_t dEnChannels = static_cast<std::int64_t>(dEn.size()) / N;
        const Arrays inputs{{"d_en", MA::makeFloat32(dEn, {1, dEnChannels, N})},
                            {"s", MA::makeFloat32(style.s128, {1, 128})},
                            {"text_mask", MA::makeFloat32(std::vector<float>(N, 0.0f), {1, N})}};
        const auto output = predict(*durationPredictor, inputs, "duration_predictor");
        const auto values = sortedOutputs(*durationPredictor, *output, "duration_predictor", 2);
        d = checkedFloats(values[0], "duration_predictor", "d_feat", {1, N, cm::anyDim});
        logits = values[1];
    }

    // 8. Durations and the token-to-frame alignment.
    const auto durations = Glue::roundDurations(logits);
    if (static_cast<std::int64_t>(durations.size()) != N)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(N) + ", C]",
                                                 platform::coreml::shapeText(logits->shape()));
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    const std::int64_t F = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(N) + " tokens \u2192 " + std::to_string(F) + " frames");

    // 9. Features stretched to frames, shifted by one frame.
    requireDivisible(d.size(), N, "duration_predictor", "[1, " + std::to_string(N) + ", C]");
    const std::int64_t Cd = static_cast<std::int64_t>(d.size()) / N;
    const auto dT = Glue::transposeLast2D(d, N, Cd);
    const auto en = Glue::hifiganShift(Glue::matmulAligned(dT, Cd, N, alignment.matrix, F), Cd, F);
    const auto asr = Glue::hifiganShift(Glue::matmulAligned(tEn, Ct, N, alignment.matrix, F), Ct, F);

    // 10. F0, noise and harmonic source.
    const auto f0nHar = store_->fusedF0nHarSource();
    std::vector<float> f0, n, har;
    {
        const Arrays inputs{{"en", MA::makeFloat32(en, {1, Cd, F})}, {"s", MA::makeFloat32(style.s128, {1, 128})}};
        const auto output = predict(*f0nHar, inputs, "fused_f0n_har_source");
        const auto values = sortedOutputs(*f0nHar, *output, "fused_f0n_har_source", 3);
        f0 = checkedFloats(values[0], "fused_f0n_har_source", "f0_pred", {1, cm::anyDim});
        n = checkedFloats(values[1], "fused_f0n_har_source", "n_pred", {1, cm::anyDim});
        har = checkedFloats(values[2], "fused_f0n_har_source", "source_har", {1, 1, cm::anyDim});
    }

    // 11. Decoder front half.
    const auto decoderPre = store_->decoderPre();
    std::vector<float> xPre;
    {
        const Arrays inputs{{"asr", MA::makeFloat32(asr, {1, Ct, F})},
                            {"f0_pred", MA::makeFloat32(f0, {1, static_cast<std::int64_t>(f0.size())})},
                            {"n_pred", MA::makeFloat32(n, {1, static_cast<std::int64_t>(n.size())})},
                            {"ref", MA::makeFloat32(style.ref128, {1, 128})}};
        xPre = singleOutput(*decoderPre, *predict(*decoderPre, inputs, "decoder_pre"), "decoder_pre", {1, 512, 2 * F});
    }

    // 12. Decoder upsampler: the waveform.
    const auto decoderUpsample = store_->decoderUpsample();
    std::vector<float> waveform;
    {
        const Arrays inputs{{"x_pre", MA::makeFloat32(xPre, {1, 512, 2 * F})},
                            {"ref", MA::makeFloat32(style.ref128, {1, 128})},
                            {"har_source", MA::makeFloat32(har, {1, 1, static_cast<std::int64_t>(har.size())})}};
        waveform = singleOutput(*decoderUpsample, *predict(*decoderUpsample, inputs, "decoder_upsample"), "decoder_upsample",
                                {1, cm::anyDim});
    }

    // 13. Tail trim.
    const auto trim = static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples);
    if (waveform.size() <= trim) return {};
    waveform.resize(waveform.size() - trim);
    // Samples far past full scale are the model's failure, not sound for the caller.
    try {
        cm::requireAudio(waveform, "decoder_upsample", "waveform");
    } catch (const cm::ModelOutputError& e) {
        throw StyleTTS2Error::inferenceFailed("decoder_upsample", e.what());
    }
    return waveform;
}

}  // namespace vocalith
