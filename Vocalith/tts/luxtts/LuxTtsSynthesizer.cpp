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

void checkInputs(const std::vector<std::int64_t>& promptTokenIds, const std::vector<std::int64_t>& textTokenIds,
                 const std::vector<float>& promptAudio24k, float speed) {
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + floatText(speed) + ")");
}

// The first 5 s of the prompt, raised to the target loudness when quieter.
struct LevelledPrompt {
    std::vector<float> audio;
    float rms = 0;
    bool raised = false;
};

LevelledPrompt levelledPrompt(const std::vector<float>& promptAudio24k) {
    const auto maxPrompt = static_cast<std::size_t>(C::maxPromptSeconds * C::melSampleRate);
    LevelledPrompt p;
    p.audio.assign(promptAudio24k.begin(),
                   promptAudio24k.begin() + static_cast<std::ptrdiff_t>(std::min(maxPrompt, promptAudio24k.size())));
    float meanSquare = 0;
    acc::vDSP_measqv(p.audio.data(), 1, &meanSquare, p.audio.size());
    p.rms = std::sqrt(meanSquare);
    if (!(p.rms > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    p.raised = p.rms < C::targetRms;
    if (p.raised) {
        const float gain = C::targetRms / p.rms;
        acc::vDSP_vsmul(p.audio.data(), 1, &gain, p.audio.data(), 1, p.audio.size());
    }
    return p;
}

// The token count; the sequence plus one pad slot must fit the encoder, each id its 32-bit input.
std::int64_t checkedTokenCount(const std::vector<std::int64_t>& promptTokenIds,
                               const std::vector<std::int64_t>& textTokenIds) {
    const auto w = static_cast<std::int64_t>(promptTokenIds.size() + textTokenIds.size());
    if (w >= C::maxTokens)
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(w) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    for (const auto* ids : {&promptTokenIds, &textTokenIds})
        for (const std::int64_t id : *ids)
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) +
                                                   " does not fit the text encoder's 32-bit input");
    return w;
}

// All frames L, the generated ones G and the vocoder bucket B that holds them.
struct FrameCounts {
    std::int64_t L = 0, G = 0, B = 0;
};

FrameCounts frameCounts(std::int64_t P, std::size_t promptTokens, std::size_t textTokens, float speed) {
    FrameCounts f;
    f.L = LuxTtsSolver::featuresLength(P, static_cast<std::int64_t>(promptTokens),
                                       static_cast<std::int64_t>(textTokens), static_cast<double>(speed));
    if (f.L > C::maxFrames)
        throw LuxTtsError::inputTooLong("features length " + std::to_string(f.L) + " > " +
                                        std::to_string(C::maxFrames) +
                                        " frames (shorter text or shorter prompt required)");
    f.G = f.L - P;
    if (f.G < 2)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(f.G) +
                                           " generated frames \u2014 text too short");
    for (const int bucket : C::vocoderBuckets) {
        if (bucket >= f.G) {
            f.B = bucket;
            break;
        }
    }
    if (f.B == 0)
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(f.G) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");
    return f;
}

// The text encoder's embeddings of the w tokens and the pad slot, row-major.
std::vector<float> encodeText(const cml::MLModel& encoder, const std::vector<std::int64_t>& promptTokenIds,
                              const std::vector<std::int64_t>& textTokenIds, std::int64_t w) {
    const std::int64_t D = C::featDim;
    auto tokens = makeArray({1, C::maxTokens}, cml::MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, C::maxTokens}, cml::MLMultiArrayDataType::float32);
    std::int32_t* t = tokens->mutableData<std::int32_t>();
    std::size_t i = 0;
    for (const auto* ids : {&promptTokenIds, &textTokenIds})
        for (const std::int64_t id : *ids) t[i++] = static_cast<std::int32_t>(id);
    std::fill(tokenMask->mutableData<float>() + w, tokenMask->mutableData<float>() + C::maxTokens, 1.0f);
    const auto encoded = predict("TextEncoder", encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((w + 1) * D));
    copyRows(output(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings.data(), w + 1, D);
    return embeddings;
}

struct DecoderConditions {
    cml::MLMultiArrayPtr text, speech, frameMask;
};

// Each frame's token embedding, the scaled prompt mel, and the mask of the frames past L.
DecoderConditions decoderConditions(const std::vector<float>& embeddings,
                                    const std::vector<std::vector<float>>& promptMel, std::int64_t w, std::int64_t L) {
    const std::int64_t D = C::featDim;
    const cml::Shape frameShape{1, C::maxFrames, D};
    DecoderConditions c{makeArray(frameShape, cml::MLMultiArrayDataType::float32),
                        makeArray(frameShape, cml::MLMultiArrayDataType::float32),
                        makeArray({1, C::maxFrames}, cml::MLMultiArrayDataType::float32)};
    const std::vector<std::int64_t> index = LuxTtsSolver::tokensIndex(w, L);
    float* text = c.text->mutableData<float>();
    for (std::int64_t f = 0; f < L; ++f)
        std::copy_n(embeddings.data() + index[static_cast<std::size_t>(f)] * D, D, text + f * D);
    float* speech = c.speech->mutableData<float>();
    const float scale = C::featScale;
    for (std::size_t i = 0; i < promptMel.size(); ++i)
        acc::vDSP_vsmul(promptMel[i].data(), 1, &scale, speech + static_cast<std::int64_t>(i) * D, 1,
                        static_cast<acc::vDSP_Length>(D));
    std::fill(c.frameMask->mutableData<float>() + L, c.frameMask->mutableData<float>() + C::maxFrames, 1.0f);
    return c;
}

// The L x D features: seeded noise carried to speech by anchor Euler steps of the flow decoder,
// in single precision.
std::vector<float> solveFeatures(const cml::MLModel& decoder, const DecoderConditions& conditions, std::int64_t L,
                                 std::uint64_t seed) {
    const std::int64_t D = C::featDim;
    const std::int64_t N = L * D;
    std::vector<float> x = StyleTTS2NoiseSource(seed).nextGaussianArray(static_cast<std::size_t>(N));
    auto xArray = makeArray({1, C::maxFrames, D}, cml::MLMultiArrayDataType::float32);
    auto tArray = makeArray({1}, cml::MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, cml::MLMultiArrayDataType::float32);
    guidance->setValue(0, C::guidanceScale);
    const std::vector<double> t = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);

    std::vector<float> v(static_cast<std::size_t>(N)), x1(static_cast<std::size_t>(N)), x0(static_cast<std::size_t>(N));
    const auto n = static_cast<acc::vDSP_Length>(N);
    const Inputs decoderInputs{{"t", tArray},
                               {"x", xArray},
                               {"text_condition", conditions.text},
                               {"speech_condition", conditions.speech},
                               {"guidance_scale", guidance},
                               {"padding_mask", conditions.frameMask}};
    for (int k = 0; k < C::numSteps; ++k) {
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto tCur = static_cast<float>(t[static_cast<std::size_t>(k)]);
        tArray->setValue(0, tCur);
        std::copy(x.begin(), x.end(), xArray->mutableData<float>());
        const auto out = predict(stage, decoder, decoderInputs);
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
    return x1;
}

// Channel-major vocoder input without the prompt frames; silence after G.
cml::MLMultiArrayPtr vocoderInput(const std::vector<float>& features, const FrameCounts& f, std::int64_t P) {
    const std::int64_t D = C::featDim;
    auto mel = makeArray({1, D, f.B}, cml::MLMultiArrayDataType::float32);
    float* m = mel->mutableData<float>();
    const float silence = std::log(C::logMelFloor);
    const float unscale = 1.0f / C::featScale;
    for (std::int64_t c = 0; c < D; ++c) {
        float* row = m + c * f.B;
        for (std::int64_t j = 0; j < f.G; ++j) row[j] = features[static_cast<std::size_t>((P + j) * D + c)] * unscale;
        std::fill(row + f.G, row + f.B, silence);
    }
    return mel;
}

// The vocoder's samples of the G generated frames, checked to be sound.
std::vector<float> vocode(const cml::MLModel& vocoder, const cml::MLMultiArrayPtr& mel, const FrameCounts& f) {
    const std::string vocoderStage = "Vocoder" + std::to_string(f.B);
    const auto voiced = predict(vocoderStage, vocoder, {{"mel", mel}});
    const auto audio = output(*voiced, "audio", vocoderStage, "no audio output");
    const std::int64_t a = audio.shape().empty() ? 1 : audio.shape().back();
    const std::int64_t count = std::max<std::int64_t>(0, std::min(a, (f.G - 1) * C::hop48k));
    if (count < 1) throw LuxTtsError::inferenceFailed(vocoderStage, "audio output holds no samples");
    std::vector<float> samples(static_cast<std::size_t>(count));
    copyRows(audio, samples.data(), 1, count);
    // Samples far past full scale are the model's failure: clipping would hide it as sound.
    try {
        cml::requireAudio(samples, vocoderStage, "audio");
    } catch (const cml::ModelOutputError& e) {
        throw LuxTtsError::inferenceFailed(vocoderStage, e.what());
    }
    return samples;
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store)
    : logger_(std::move(logger)), store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    const std::vector<float>& promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    checkInputs(promptTokenIds, textTokenIds, promptAudio24k, speed);
    const LevelledPrompt prompt = levelledPrompt(promptAudio24k);
    const std::vector<std::vector<float>> promptMel = LuxTtsMelExtractor().extract(prompt.audio);
    const auto P = static_cast<std::int64_t>(promptMel.size());
    if (P == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");
    const std::int64_t w = checkedTokenCount(promptTokenIds, textTokenIds);
    const FrameCounts f = frameCounts(P, promptTokenIds.size(), textTokenIds.size(), speed);

    const std::vector<float> embeddings = encodeText(*store_->textEncoder(), promptTokenIds, textTokenIds, w);
    const DecoderConditions conditions = decoderConditions(embeddings, promptMel, w, f.L);
    const std::vector<float> features = solveFeatures(*store_->fmDecoder(), conditions, f.L, seed);
    const cml::MLMultiArrayPtr mel = vocoderInput(features, f, P);
    std::vector<float> samples = vocode(*store_->vocoder(static_cast<int>(f.B)), mel, f);

    // Clipped, then back to the prompt's own loudness.
    const float lo = -1.0f, hi = 1.0f;
    acc::vDSP_vclip(samples.data(), 1, &lo, &hi, samples.data(), 1, samples.size());
    if (prompt.raised) {
        const float gain = prompt.rms / C::targetRms;
        acc::vDSP_vsmul(samples.data(), 1, &gain, samples.data(), 1, samples.size());
    }

    logger_.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(f.G) +
                 " frames (bucket " + std::to_string(f.B) + "), " + std::to_string(samples.size()) +
                 " samples @48kHz");
    return {std::move(samples), C::outputSampleRate, P, f.G, f.L};
}

}  // namespace vocalith
