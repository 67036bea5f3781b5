#include "tts/luxtts/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "accelerate/vDSP.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/DoubleText.hpp"
#include "tts/luxtts/LuxTtsConstants.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsMelExtractor.hpp"
#include "tts/luxtts/LuxTtsModelStore.hpp"
#include "tts/luxtts/LuxTtsSolver.hpp"
#include "tts/styletts2/StyleTTS2NoiseSource.hpp"

namespace vocalith {

namespace cml = platform::coreml;
namespace acc = platform::accelerate;
namespace C = LuxTtsConstants;

namespace {

using Inputs = std::map<std::string, cml::MLMultiArrayPtr>;

cml::MLMultiArrayPtr makeArray(cml::Shape shape, cml::MLMultiArrayDataType dataType) {
    try {
        return cml::MLMultiArray::make(std::move(shape), dataType);  // zero-filled
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed("allocation", e.what());
    }
}

std::unique_ptr<cml::MLFeatureProvider> predict(const std::string& stage, const cml::MLModel& model,
                                                const Inputs& inputs) {
    try {
        const cml::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed(stage, e.what());
    }
}

// Output `name` of a stage's prediction, for the checked reader; a missing one fails the stage.
cml::ModelOutput output(const cml::MLFeatureProvider& provider, const std::string& name, const std::string& stage,
                        const std::string& missing) {
    try {
        return cml::ModelOutput(provider, stage, name);
    } catch (const cml::ModelOutputError&) {
        throw LuxTtsError::inferenceFailed(stage, missing);
    }
}

// rowCount rows of rowLength finite floats from an output of rank >= 2 whose leading dimensions
// are 1, densely into `out`.
void copyRows(const cml::ModelOutput& output, float* out, std::int64_t rowCount, std::int64_t rowLength) {
    try {
        std::vector<cml::DimRule> rules(std::max<std::size_t>(output.rank(), 2), cml::DimRule(1));
        rules[rules.size() - 2] = cml::atLeast(rowCount);
        rules[rules.size() - 1] = cml::atLeast(rowLength);
        output.require(rules);
        const auto values = output.values<float>(cml::Finite::required);
        const std::int64_t stride = values.dim(values.rank() - 1);
        // Each row where it lies, a run at a time.
        for (std::int64_t r = 0; r < rowCount; ++r) values.copyRange(r * stride, rowLength, out + r * rowLength);
    } catch (const cml::ModelOutputError& e) {
        throw LuxTtsError::inferenceFailed(output.model(), e.what());
    }
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store)
    : logger_(std::move(logger)), store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    const std::vector<float>& promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    // 1. Inputs.
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + floatText(speed) + ")");

    // 2-3. The first 5 s, raised to the target loudness when quieter.
    const auto maxPrompt = static_cast<std::size_t>(C::maxPromptSeconds * C::melSampleRate);
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() + static_cast<std::ptrdiff_t>(std::min(maxPrompt, promptAudio24k.size())));
    float meanSquare = 0;
    acc::vDSP_measqv(prompt.data(), 1, &meanSquare, prompt.size());
    const float rms = std::sqrt(meanSquare);
    if (!(rms > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const bool raised = rms < C::targetRms;
    if (raised) {
        const float gain = C::targetRms / rms;
        acc::vDSP_vsmul(prompt.data(), 1, &gain, prompt.data(), 1, prompt.size());
    }

    // 4. Prompt features.
    const std::vector<std::vector<float>> promptMel = LuxTtsMelExtractor().extract(prompt);
    const auto P = static_cast<std::int64_t>(promptMel.size());
    if (P == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    // 5. Token sequence plus one pad slot must fit the encoder.
    const auto w = static_cast<std::int64_t>(promptTokenIds.size() + textTokenIds.size());
    if (w >= C::maxTokens)
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(w) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    for (const auto* ids : {&promptTokenIds, &textTokenIds})
        for (const std::int64_t id : *ids)
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) +
                                                   " does not fit the text encoder's 32-bit input");

    // 6-8. Lengths and bucket.
    const std::int64_t L = LuxTtsSolver::featuresLength(P, static_cast<std::int64_t>(promptTokenIds.size()),
                                                        static_cast<std::int64_t>(textTokenIds.size()),
                                                        static_cast<double>(speed));
    if (L > C::maxFrames)
        throw LuxTtsError::inputTooLong("features length " + std::to_string(L) + " > " + std::to_string(C::maxFrames) +
                                        " frames (shorter text or shorter prompt required)");
    const std::int64_t G = L - P;
    if (G < 2)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(G) +
                                           " generated frames \u2014 text too short");
    std::int64_t B = 0;
    for (const int bucket : C::vocoderBuckets) {
        if (bucket >= G) {
            B = bucket;
            break;
        }
    }
    if (B == 0)
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(G) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");

    // 9-10. Text encoder.
    const std::int64_t D = C::featDim;
    auto tokens = makeArray({1, C::maxTokens}, cml::MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, C::maxTokens}, cml::MLMultiArrayDataType::float32);
    {
        std::int32_t* t = tokens->mutableData<std::int32_t>();
        std::size_t i = 0;
        for (const auto* ids : {&promptTokenIds, &textTokenIds})
            for (const std::int64_t id : *ids) t[i++] = static_cast<std::int32_t>(id);
        std::fill(tokenMask->mutableData<float>() + w, tokenMask->mutableData<float>() + C::maxTokens, 1.0f);
    }
    const auto encoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", *encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((w + 1) * D));
    copyRows(output(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings.data(), w + 1, D);

    // 11-13. Decoder conditions.
    const cml::Shape frameShape{1, C::maxFrames, D};
    auto textCondition = makeArray(frameShape, cml::MLMultiArrayDataType::float32);
    auto speechCondition = makeArray(frameShape, cml::MLMultiArrayDataType::float32);
    auto frameMask = makeArray({1, C::maxFrames}, cml::MLMultiArrayDataType::float32);
    const std::vector<std::int64_t> index = LuxTtsSolver::tokensIndex(w, L);
    {
        float* text = textCondition->mutableData<float>();
        for (std::int64_t f = 0; f < L; ++f)
            std::copy_n(embeddings.data() + index[static_cast<std::size_t>(f)] * D, D, text + f * D);
        float* speech = speechCondition->mutableData<float>();
        const float scale = C::featScale;
        for (std::int64_t i = 0; i < P; ++i)
            acc::vDSP_vsmul(promptMel[static_cast<std::size_t>(i)].data(), 1, &scale, speech + i * D, 1,
                            static_cast<acc::vDSP_Length>(D));
        std::fill(frameMask->mutableData<float>() + L, frameMask->mutableData<float>() + C::maxFrames, 1.0f);
    }

    // 14-15. Noise, time grid, decoder.
    const std::int64_t N = L * D;
    std::vector<float> x = StyleTTS2NoiseSource(seed).nextGaussianArray(static_cast<std::size_t>(N));
    auto xArray = makeArray(frameShape, cml::MLMultiArrayDataType::float32);
    auto tArray = makeArray({1}, cml::MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, cml::MLMultiArrayDataType::float32);
    guidance->setValue(0, C::guidanceScale);
    const std::vector<double> t = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store_->fmDecoder();

    // 16. Anchor Euler steps in single precision; x is updated in place.
    std::vector<float> v(static_cast<std::size_t>(N)), x1(static_cast<std::size_t>(N)), x0(static_cast<std::size_t>(N));
    const auto n = static_cast<acc::vDSP_Length>(N);
    const Inputs decoderInputs{{"t", tArray},
                               {"x", xArray},
                               {"text_condition", textCondition},
                               {"speech_condition", speechCondition},
                               {"guidance_scale", guidance},
                               {"padding_mask", frameMask}};
    for (int k = 0; k < C::numSteps; ++k) {
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto tCur = static_cast<float>(t[static_cast<std::size_t>(k)]);
        tArray->setValue(0, tCur);
        std::copy(x.begin(), x.end(), xArray->mutableData<float>());
        const auto out = predict(stage, *decoder, decoderInputs);
        copyRows(output(*out, "v", stage, "no v output"), v.data(), L, D);
        const float keep = 1.0f - tCur;
        acc::vDSP_vsma(v.data(), 1, &keep, x.data(), 1, x1.data(), 1, n);  // x1 = x + (1 - t) v
        if (k == C::numSteps - 1) break;
        const float back = -tCur;
        acc::vDSP_vsma(v.data(), 1, &back, x.data(), 1, x0.data(), 1, n);  // x0 = x - t v
        const auto tNext = static_cast<float>(t[static_cast<std::size_t>(k) + 1]);
        const float noiseWeight = 1.0f - tNext;
        acc::vDSP_vsmul(x0.data(), 1, &noiseWeight, x.data(), 1, n);
        acc::vDSP_vsma(x1.data(), 1, &tNext, x.data(), 1, x.data(), 1, n);
    }
    const std::vector<float>& features = x1;

    // 17. Channel-major vocoder input without the prompt frames; silence after G.
    auto mel = makeArray({1, D, B}, cml::MLMultiArrayDataType::float32);
    {
        float* m = mel->mutableData<float>();
        const float silence = std::log(C::logMelFloor);
        const float unscale = 1.0f / C::featScale;
        for (std::int64_t c = 0; c < D; ++c) {
            float* row = m + c * B;
            for (std::int64_t j = 0; j < G; ++j) row[j] = features[static_cast<std::size_t>((P + j) * D + c)] * unscale;
            std::fill(row + G, row + B, silence);
        }
    }

    // 18. Vocoder.
    const std::string vocoderStage = "Vocoder" + std::to_string(B);
    const auto vocoder = store_->vocoder(static_cast<int>(B));
    const auto voiced = predict(vocoderStage, *vocoder, {{"mel", mel}});
    const auto audio = output(*voiced, "audio", vocoderStage, "no audio output");
    const std::int64_t a = audio.shape().empty() ? 1 : audio.shape().back();
    const std::int64_t count = std::max<std::int64_t>(0, std::min(a, (G - 1) * C::hop48k));
    if (count < 1) throw LuxTtsError::inferenceFailed(vocoderStage, "audio output holds no samples");
    std::vector<float> samples(static_cast<std::size_t>(count));
    copyRows(audio, samples.data(), 1, count);
    // Samples far past full scale are the model's failure: clipping would hide it as sound.
    try {
        cml::requireAudio(samples, vocoderStage, "audio");
    } catch (const cml::ModelOutputError& e) {
        throw LuxTtsError::inferenceFailed(vocoderStage, e.what());
    }

    // 19. Clip, then back to the prompt's own loudness.
    const float lo = -1.0f, hi = 1.0f;
    acc::vDSP_vclip(samples.data(), 1, &lo, &hi, samples.data(), 1, samples.size());
    if (raised) {
        const float gain = rms / C::targetRms;
        acc::vDSP_vsmul(samples.data(), 1, &gain, samples.data(), 1, samples.size());
    }

    logger_.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(G) +
                 " frames (bucket " + std::to_string(B) + "), " + std::to_string(count) + " samples @48kHz");
    return {std::move(samples), C::outputSampleRate, P, G, L};
}

}  // namespace vocalith
