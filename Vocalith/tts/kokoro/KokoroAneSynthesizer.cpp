#include "tts/kokoro/KokoroAneSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "foundation/TaskCancellation.hpp"
#include "tts/kokoro/KokoroAneArrays.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"

namespace vocalith {

namespace cm = platform::coreml;
namespace arrays = KokoroAneArrays;
using platform::foundation::CancellationError;
using platform::foundation::TaskCancellation;
using Inputs = std::map<std::string, cm::MLMultiArrayPtr>;

namespace {

double& timingField(KokoroAneStageTimings& t, KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return t.albert;
        case KokoroAneStage::postAlbert: return t.postAlbert;
        case KokoroAneStage::alignment: return t.alignment;
        case KokoroAneStage::prosody: return t.prosody;
        case KokoroAneStage::noise: return t.noise;
        case KokoroAneStage::vocoder: return t.vocoder;
        case KokoroAneStage::tail: return t.tail;
    }
    return t.tail;
}

std::unique_ptr<cm::MLFeatureProvider> predict(KokoroAneStage stage, const cm::MLModel& model, const Inputs& inputs,
                                               KokoroAneStageTimings& timings) {
    const cm::MLDictionaryFeatureProvider provider(inputs);
    const auto start = std::chrono::steady_clock::now();
    try {
        auto out = model.prediction(provider);
        timingField(timings, stage) =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return out;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        throw KokoroAneError::predictionFailed(rawValue(stage), e.what());
    }
}

cm::MLMultiArrayPtr outputArray(const cm::MLFeatureProvider& provider, const std::string& key, KokoroAneStage stage) {
    auto array = provider.multiArrayValue(key);
    if (!array) throw KokoroAneError::unexpectedOutputShape(rawValue(stage), "MLMultiArray for '" + key + "'", "nil");
    return array;
}

// An output's values through the checked reader, of the given shape (none: any) and finite when
// asked; a refusal is the stage's unexpected output.
cm::OutputValues<float> checkedOutput(const cm::MLFeatureProvider& provider, const std::string& key,
                                      KokoroAneStage stage, std::initializer_list<cm::DimRule> rules = {},
                                      cm::Finite finite = cm::Finite::required) {
    const auto array = outputArray(provider, key, stage);
    try {
        const cm::ModelOutput out(array, std::string(rawValue(stage)), key);
        auto values = rules.size() == 0 ? out.values<float>(finite) : out.values<float>(rules, finite);
        // An empty stage output would hand the next stage nothing to work on.
        if (values.count() == 0)
            throw KokoroAneError::unexpectedOutputShape(rawValue(stage), "values for '" + key + "'", "none");
        return values;
    } catch (const cm::ModelOutputError& e) {
        throw KokoroAneError::unexpectedOutputShape(rawValue(stage), "finite float values for '" + key + "'", e.what());
    }
}

cm::MLMultiArrayPtr rebuild16(const cm::MLFeatureProvider& provider, const std::string& key, KokoroAneStage stage) {
    const auto values = checkedOutput(provider, key, stage);
    return arrays::float16Array(values.shape(), values.dense());
}

}  // namespace

std::vector<std::int32_t> KokoroAneSynthesizer::predictedDurations(const std::vector<float>& values) {
    for (float v : values)
        if (!std::isfinite(v)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    std::vector<std::int32_t> out;
    out.reserve(values.size());
    for (float v : values) {
        const double r = std::round(static_cast<double>(v));  // halves away from zero
        out.push_back(static_cast<std::int32_t>(std::clamp(r, 1.0, double(KokoroAneConstants::maxAcousticFrames))));
    }
    return out;
}

namespace {

using S = KokoroAneStage;

// The inputs every stage may take, as the models take them.
struct StageInputs {
    cm::MLMultiArrayPtr ids, mask, styleS16, timbre32, timbre16, speed16;
};

// ALBERT, then the duration and text features: one whole duration per token within the frame cap.
struct TextFeatures {
    std::vector<std::int32_t> durations;
    std::int64_t frames = 0;
    cm::MLMultiArrayPtr d, tEn;
};

TextFeatures textFeatures(KokoroAneModelStore& store, const StageInputs& in, std::int64_t t,
                          KokoroAneStageTimings& timings) {
    auto out = predict(S::albert, *store.model(S::albert), {{"input_ids", in.ids}, {"attention_mask", in.mask}}, timings);
    const auto bertDur = rebuild16(*out, "bert_dur", S::albert);
    TaskCancellation::checkCancellation();

    out = predict(S::postAlbert, *store.model(S::postAlbert),
                  {{"bert_dur", bertDur}, {"input_ids", in.ids}, {"style_s", in.styleS16}, {"speed", in.speed16},
                   {"attention_mask", in.mask}},
                  timings);
    TextFeatures f;
    // One duration per token; predictedDurations tells values that are no number apart.
    f.durations =
        KokoroAneSynthesizer::predictedDurations(checkedOutput(*out, "duration", S::postAlbert, {1, t}, cm::Finite::notChecked).dense());
    for (auto d : f.durations) f.frames += d;
    if (f.frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(f.frames, KokoroAneConstants::maxAcousticFrames);
    f.d = rebuild16(*out, "d", S::postAlbert);
    f.tEn = rebuild16(*out, "t_en", S::postAlbert);
    TaskCancellation::checkCancellation();
    return f;
}

// The vocoder's input: the aligned features, the F0 curve, the noise and harmonic sources.
struct VocoderInputs {
    cm::MLMultiArrayPtr asr, f0Curve16, n16, xSource0, xSource1;
};

VocoderInputs alignAndVoice(KokoroAneModelStore& store, const StageInputs& in, const TextFeatures& text,
                            KokoroAneStageTimings& timings) {
    const auto predDur = arrays::int32Array({1, static_cast<std::int64_t>(text.durations.size())}, text.durations);
    auto out = predict(S::alignment, *store.model(S::alignment), {{"pred_dur", predDur}, {"d", text.d}, {"t_en", text.tEn}},
                       timings);
    const auto en = rebuild16(*out, "en", S::alignment);
    VocoderInputs v;
    v.asr = rebuild16(*out, "asr", S::alignment);
    TaskCancellation::checkCancellation();

    out = predict(S::prosody, *store.model(S::prosody), {{"en", en}, {"style_s", in.styleS16}}, timings);
    const auto f0Out = checkedOutput(*out, "F0", S::prosody);
    const auto nOut = checkedOutput(*out, "N", S::prosody);
    const auto f0Values = f0Out.dense();
    TaskCancellation::checkCancellation();
    const auto f0Curve32 = arrays::float32Array(f0Out.shape(), f0Values);

    out = predict(S::noise, *store.model(S::noise), {{"F0_curve", f0Curve32}, {"style_timbre", in.timbre32}}, timings);
    TaskCancellation::checkCancellation();
    v.f0Curve16 = arrays::float16Array(f0Out.shape(), f0Values);
    v.n16 = arrays::float16Array(nOut.shape(), nOut.dense());
    v.xSource0 = rebuild16(*out, "x_source_0", S::noise);
    v.xSource1 = rebuild16(*out, "x_source_1", S::noise);
    return v;
}

// The vocoder and its tail: the samples, checked to be sound.
std::vector<float> vocode(KokoroAneModelStore& store, const StageInputs& in, const VocoderInputs& v,
                          KokoroAneStageTimings& timings) {
    auto out = predict(S::vocoder, *store.model(S::vocoder),
                       {{"asr", v.asr}, {"F0_curve", v.f0Curve16}, {"N_pred", v.n16}, {"x_source_0", v.xSource0},
                        {"x_source_1", v.xSource1}, {"style_timbre", in.timbre16}},
                       timings);
    TaskCancellation::checkCancellation();
    const auto xPreOut = checkedOutput(*out, "x_pre", S::vocoder);
    const auto xPre = arrays::float32Array(xPreOut.shape(), xPreOut.dense());

    out = predict(S::tail, *store.model(S::tail), {{"x_pre", xPre}}, timings);
    std::vector<float> samples = checkedOutput(*out, "audio", S::tail, {1, cm::anyDim}).dense();
    // Samples far past full scale are the model's failure, not sound for the caller.
    try {
        cm::requireAudio(samples, rawValue(S::tail), "audio");
    } catch (const cm::ModelOutputError& e) {
        throw KokoroAneError::unexpectedOutputShape(rawValue(S::tail), "audio within full scale for 'audio'", e.what());
    }
    return samples;
}

}  // namespace

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                          const std::vector<float>& styleS,
                                                          const std::vector<float>& styleTimbre, float speed,
                                                          KokoroAneModelStore& store) {
    if (styleS.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    if (styleTimbre.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    TaskCancellation::checkCancellation();

    const auto t = static_cast<std::int64_t>(inputIds.size());
    const StageInputs in{arrays::int32Array({1, t}, inputIds),
                         arrays::int32Array({1, t}, std::vector<std::int32_t>(inputIds.size(), 1)),
                         arrays::float16Array({1, 128}, styleS),
                         arrays::float32Array({1, 128}, styleTimbre),
                         arrays::float16Array({1, 128}, styleTimbre),
                         arrays::float16Array({1}, std::vector<float>{speed})};
    KokoroAneStageTimings timings;
    TextFeatures text = textFeatures(store, in, t, timings);
    const VocoderInputs voiced = alignAndVoice(store, in, text, timings);

    KokoroAneSynthesisResult result;
    result.samples = vocode(store, in, voiced, timings);
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = static_cast<int>(t);
    result.acousticFrames = static_cast<int>(text.frames);
    result.inputIds = inputIds;
    result.predictedDurations = std::move(text.durations);
    result.timings = timings;
    return result;
}

}  // namespace vocalith
