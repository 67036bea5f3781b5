#include "tts/supertonic3/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/supertonic3/Supertonic3Constants.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3ModelStore.hpp"
#include "tts/supertonic3/Supertonic3MultiArray.hpp"
#include "tts/supertonic3/Supertonic3TextChunker.hpp"

namespace vocalith {

namespace cm = platform::coreml;
using Shape = std::vector<std::int64_t>;
using Inputs = std::map<std::string, cm::MLFeatureValue>;

namespace {
constexpr float minDuration = 0.05f;

// seconds x rate as a sample count, truncated toward zero; 0 for a product that is not a
// positive finite number.
std::int64_t sampleCount(float seconds, std::int64_t sampleRate) {
    const float n = seconds * static_cast<float>(sampleRate);
    if (!(n > 0) || !std::isfinite(n)) return 0;
    constexpr float cap = 9.0e18f;
    return n >= cap ? static_cast<std::int64_t>(cap) : static_cast<std::int64_t>(n);
}

std::unique_ptr<cm::MLFeatureProvider> predict(const char* stage, const cm::MLModel& model, Inputs inputs) {
    std::unique_ptr<cm::MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_unique<cm::MLDictionaryFeatureProvider>(std::move(inputs));
    } catch (const std::exception& e) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + e.what());
    }
    try {
        return model.prediction(*provider);
    } catch (const std::exception& e) {
        throw Supertonic3Error::inferenceFailed(stage, e.what());
    }
}

cm::MLMultiArrayPtr output(const cm::MLFeatureProvider& features, const char* stage, const char* name) {
    auto array = features.multiArrayValue(name);
    if (!array) throw Supertonic3Error::inferenceFailed(stage, std::string("missing '") + name + "' output");
    return array;
}

// An output's values through the checked reader (finite, and of the given shape when one is
// given); its refusal is this engine's error for the stage.
cm::OutputValues<float> checkedValues(const cm::MLMultiArrayPtr& array, const char* stage, const char* name,
                                      std::initializer_list<cm::DimRule> rules) {
    try {
        const cm::ModelOutput out(array, stage, name);
        return rules.size() == 0 ? out.values<float>(cm::Finite::required)
                                 : out.values<float>(rules, cm::Finite::required);
    } catch (const cm::ModelOutputError& e) {
        throw Supertonic3Error::inferenceFailed(stage, e.what());
    }
}

std::vector<float> checkedFloats(const cm::MLMultiArrayPtr& array, const char* stage, const char* name,
                                 std::initializer_list<cm::DimRule> rules) {
    return checkedValues(array, stage, name, rules).dense();
}

template <typename T>
cm::MLFeatureValue tensor(const std::vector<T>& values, const Shape& shape) {
    try {
        if constexpr (std::is_same_v<T, float>)
            return cm::MLFeatureValue::fromMultiArray(Supertonic3MultiArray::makeFloat32(values, shape));
        else
            return cm::MLFeatureValue::fromMultiArray(Supertonic3MultiArray::makeInt32(values, shape));
    } catch (const std::exception& e) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + e.what() + ")");
    }
}

cm::MLMultiArrayPtr reshape(const cm::MLMultiArrayPtr& array, const Shape& shape) {
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    if (array->count() != count)
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::listText(shape),
                                                   "count=" + std::to_string(array->count()));
    // Values that are no number would reach the vocoder as noise; the check reads in place.
    const auto values = checkedValues(array, "vector_estimator", "denoised_latent", {});
    if (array->dataType() == cm::MLMultiArrayDataType::float32 && array->shape() == cm::Shape(shape.begin(), shape.end()))
        return array;
    return tensor(values.dense(), shape).multiArrayValue();
}

// The style shape as the models take it: 1, then all but the first of the style's dims.
Shape styleShape(const std::vector<std::int64_t>& dims) {
    Shape shape{1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}
}  // namespace

Supertonic3Synthesis Supertonic3Synthesizer::synthesize(const std::string& text, const std::string& language,
                                                        const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                        float speed, float silenceDuration) const {
    const std::int64_t maxLen = Supertonic3Constants::isCjkLanguage(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                                              : Supertonic3Constants::maxChunkLengthLatin;
    const auto chunks = Supertonic3TextChunker::chunk(text, maxLen);
    if (chunks.empty()) throw Supertonic3Error::emptyText();
    namespace K = Supertonic3Constants;
    if (totalSteps < 0 || totalSteps > K::maxTotalSteps)
        throw Supertonic3Error::inferenceFailed("vector_estimator", "step count " + std::to_string(totalSteps) +
                                                                        " outside 0..." + std::to_string(K::maxTotalSteps));
    // A negative pause is no pause, as the sample count reads it; no number or a huge one is refused.
    if (!std::isfinite(silenceDuration) || silenceDuration > K::maxSilenceSeconds)
        throw Supertonic3Error::inferenceFailed("synthesize", "silence of " + std::to_string(silenceDuration) +
                                                                  " s beyond " + std::to_string(K::maxSilenceSeconds) + " s");
    const std::int64_t sampleRate = store->config().ae.sampleRate;
    const std::int64_t silence = sampleCount(silenceDuration, sampleRate);

    Supertonic3Synthesis result = infer(chunks.front(), language, style, totalSteps, speed);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        Supertonic3Synthesis next = infer(chunks[i], language, style, totalSteps, speed);
        result.samples.insert(result.samples.end(), static_cast<std::size_t>(silence), 0.0f);
        result.samples.insert(result.samples.end(), next.samples.begin(), next.samples.end());
        result.duration += next.duration + silenceDuration;
    }
    return result;
}

namespace {

// The one text's duration in seconds at `speed`, at least minDuration and within one chunk.
std::vector<float> predictDurations(const cm::MLModel& dp, const cm::MLFeatureValue& textIds,
                                    const cm::MLFeatureValue& textMask, const cm::MLFeatureValue& styleDp, float speed) {
    const auto dpOut = predict("duration_predictor", dp,
                               {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    // One duration for the one text; one that is no number would size the latent from garbage.
    std::vector<float> durations =
        checkedFloats(output(*dpOut, "duration_predictor", "duration"), "duration_predictor", "duration", {1});
    const float divisor = speed > minDuration ? speed : minDuration;  // also for NaN
    for (float& d : durations) {
        d = std::max(d / divisor, minDuration);
        // A huge finite duration would size a latent no memory holds.
        if (d > Supertonic3Constants::maxChunkSeconds)
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "duration of " + std::to_string(d) + " s beyond " +
                                          std::to_string(Supertonic3Constants::maxChunkSeconds) + " s for one chunk");
    }
    return durations;
}

// The sampled latent denoised by totalSteps runs of the estimator, padded to the estimator's
// length for the runs and trimmed back after them.
cm::MLMultiArrayPtr denoisedLatent(Supertonic3ModelStore& store, const Supertonic3LatentSampler::NoisyLatent& sampled,
                                   const cm::MLFeatureValue& textEmb, const cm::MLFeatureValue& styleTtl,
                                   const cm::MLFeatureValue& textMask, std::int64_t totalSteps) {
    const auto [b, c, l] = sampled.dims;
    const auto [estimator, padded] = store.vectorEstimator(l);
    std::vector<float> latent = sampled.noisyLatent;
    std::vector<float> latentMask = sampled.latentMask;
    if (padded != l) {
        latent = Supertonic3Synthesizer::padRows(latent, c, l, padded);
        if (static_cast<std::int64_t>(latentMask.size()) < padded) latentMask.resize(static_cast<std::size_t>(padded), 0.0f);
    }
    cm::MLMultiArrayPtr current = tensor(latent, {b, c, padded}).multiArrayValue();
    const auto maskValue = tensor(latentMask, {b, 1, padded});
    const auto totalStep = tensor(std::vector<float>{static_cast<float>(totalSteps)}, {1});
    for (std::int64_t step = 0; step < totalSteps; ++step) {
        const auto out = predict("vector_estimator", *estimator,
                                 {{"noisy_latent", cm::MLFeatureValue::fromMultiArray(current)},
                                  {"text_emb", textEmb},
                                  {"style_ttl", styleTtl},
                                  {"latent_mask", maskValue},
                                  {"text_mask", textMask},
                                  {"current_step", tensor(std::vector<float>{static_cast<float>(step)}, {1})},
                                  {"total_step", totalStep}});
        current = reshape(output(*out, "vector_estimator", "denoised_latent"), {b, c, padded});
    }
    if (padded != l)
        current = tensor(Supertonic3Synthesizer::trimRows(
                             checkedFloats(current, "vector_estimator", "denoised_latent", {}), c, padded, l),
                         {b, c, l})
                      .multiArrayValue();
    return current;
}

// The vocoder's samples of the latent, cut to `duration` and checked to be sound.
std::vector<float> vocode(const cm::MLModel& vocoder, const cm::MLMultiArrayPtr& latent, float duration,
                          std::int64_t sampleRate) {
    const auto wavOut = predict("vocoder", vocoder, {{"latent", cm::MLFeatureValue::fromMultiArray(latent)}});
    std::vector<float> samples = checkedFloats(output(*wavOut, "vocoder", "wav"), "vocoder", "wav", {1, cm::anyDim});
    const std::int64_t keep =
        std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), sampleCount(duration, sampleRate));
    if (keep >= 1) samples.resize(static_cast<std::size_t>(keep));
    // Samples far past full scale are the vocoder's failure, not sound for the caller.
    try {
        cm::requireAudio(samples, "vocoder", "wav");
    } catch (const cm::ModelOutputError& e) {
        throw Supertonic3Error::inferenceFailed("vocoder", e.what());
    }
    return samples;
}

}  // namespace

Supertonic3Synthesis Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                   const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                   float speed) const {
    constexpr std::int64_t width = Supertonic3Constants::textTFixed;
    const auto encoded = processor.encode({text}, {language});
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
    std::vector<std::int32_t> ids;
    ids.reserve(encoded.ids.front().size());
    for (auto id : encoded.ids.front())
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                          std::numeric_limits<std::int32_t>::max())));
    const auto textIds = tensor(ids, {1, width});
    const auto textMask = tensor(encoded.mask.front().front(), {1, 1, width});
    const auto styleTtl = tensor(style.ttlValues, styleShape(style.ttlDims));
    const auto styleDp = tensor(style.dpValues, styleShape(style.dpDims));

    const std::vector<float> durations = predictDurations(*store->durationPredictor(), textIds, textMask, styleDp, speed);
    const auto te = store->textEncoder();
    const auto teOut = predict("text_encoder", *te, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmb = cm::MLFeatureValue::fromMultiArray(output(*teOut, "text_encoder", "text_emb"));

    const Supertonic3Config config = store->config();
    const auto sampled = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate,
                                                                     config.ae.baseChunkSize,
                                                                     config.ttl.chunkCompressFactor,
                                                                     config.ttl.latentDim, rng);
    const cm::MLMultiArrayPtr latent = denoisedLatent(*store, sampled, textEmb, styleTtl, textMask, totalSteps);
    const float duration = durations.empty() ? 0.0f : durations.front();
    return {vocode(*store->vocoder(), latent, duration, config.ae.sampleRate), duration};
}

std::vector<float> Supertonic3Synthesizer::padRows(const std::vector<float>& values, std::int64_t channels,
                                                   std::int64_t fromLen, std::int64_t toLen) {
    if (toLen <= fromLen) return values;
    std::vector<float> out(static_cast<std::size_t>(channels * toLen), 0.0f);
    for (std::int64_t r = 0; r < channels; ++r)
        std::copy_n(values.begin() + r * fromLen, fromLen, out.begin() + r * toLen);
    return out;
}

std::vector<float> Supertonic3Synthesizer::trimRows(const std::vector<float>& values, std::int64_t channels,
                                                    std::int64_t fromLen, std::int64_t toLen) {
    if (toLen >= fromLen) return values;
    std::vector<float> out(static_cast<std::size_t>(channels * toLen), 0.0f);
    for (std::int64_t r = 0; r < channels; ++r)
        std::copy_n(values.begin() + r * fromLen, toLen, out.begin() + r * toLen);
    return out;
}

}  // namespace vocalith
