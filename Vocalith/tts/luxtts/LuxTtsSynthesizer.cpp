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

// The text encoder's embeddings of the tokenCount (w) tokens and the pad slot, row-major.
std::vector<float> encodeText(const cml::MLModel& encoder, const std::vector<std::int64_t>& promptTokenIds,
                              const std::vector<std::int64_t>& textTokenIds, std::int64_t tokenCount) {
    const std::int64_t featureDim = C::featDim;
    auto tokens = makeArray({1, C::maxTokens}, cml::MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, C::maxTokens}, cml::MLMultiArrayDataType::float32);
    std::int32_t* tokenData = tokens->mutableData<std::int32_t>();
    std::size_t slot = 0;
    for (const auto* ids : {&promptTokenIds, &textTokenIds})
        for (const std::int64_t id : *ids) tokenData[slot++] = static_cast<std::int32_t>(id);
    std::fill(tokenMask->mutableData<float>() + tokenCount, tokenMask->mutableData<float>() + C::maxTokens, 1.0f);
    const auto encoded = predict("TextEncoder", encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((tokenCount + 1) * featureDim));
    copyRows(output(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings.data(), tokenCount + 1, featureDim);
    return embeddings;
}

struct DecoderConditions {
    cml::MLMultiArrayPtr text, speech, frameMask;
};

// Each frame's token embedding, the scaled prompt mel, and the mask of the frames past frameCount (L).
DecoderConditions decoderConditions(const std::vector<float>& embeddings,
                                    const std::vector<std::vector<float>>& promptMel, std::int64_t tokenCount, std::int64_t frameCount) {
    const std::int64_t featureDim = C::featDim;
    const cml::Shape frameShape{1, C::maxFrames, featureDim};
    DecoderConditions conditions{makeArray(frameShape, cml::MLMultiArrayDataType::float32),
                        makeArray(frameShape, cml::MLMultiArrayDataType::float32),
                        makeArray({1, C::maxFrames}, cml::MLMultiArrayDataType::float32)};
    const std::vector<std::int64_t> index = LuxTtsSolver::tokensIndex(tokenCount, frameCount);
    float* text = conditions.text->mutableData<float>();
    for (std::int64_t frame = 0; frame < frameCount; ++frame)
        std::copy_n(embeddings.data() + index[static_cast<std::size_t>(frame)] * featureDim, featureDim, text + frame * featureDim);
    float* speech = conditions.speech->mutableData<float>();
    const float scale = C::featScale;
    for (std::size_t i = 0; i < promptMel.size(); ++i)
        acc::vDSP_vsmul(promptMel[i].data(), 1, &scale, speech + static_cast<std::int64_t>(i) * featureDim, 1,
                        static_cast<acc::vDSP_Length>(featureDim));
    std::fill(conditions.frameMask->mutableData<float>() + frameCount, conditions.frameMask->mutableData<float>() + C::maxFrames, 1.0f);
    return conditions;
}

// The L x D features: seeded noise carried to speech by anchor Euler steps of the flow decoder,
// in single precision (x the state, v the decoder's velocity, t the step's time).
std::vector<float> solveFeatures(const cml::MLModel& decoder, const DecoderConditions& conditions, std::int64_t frameCount,
                                 std::uint64_t seed) {
    const std::int64_t featureDim = C::featDim;
    const std::int64_t valueCount = frameCount * featureDim;
    std::vector<float> state = StyleTTS2NoiseSource(seed).nextGaussianArray(static_cast<std::size_t>(valueCount));
    auto xArray = makeArray({1, C::maxFrames, featureDim}, cml::MLMultiArrayDataType::float32);
    auto tArray = makeArray({1}, cml::MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, cml::MLMultiArrayDataType::float32);
    guidance->setValue(0, C::guidanceScale);
    const std::vector<double> times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);

    std::vector<float> velocity(static_cast<std::size_t>(valueCount)), x1(static_cast<std::size_t>(valueCount)),
        x0(static_cast<std::size_t>(valueCount));
    const auto length = static_cast<acc::vDSP_Length>(valueCount);
    const Inputs decoderInputs{{"t", tArray},
                               {"x", xArray},
                               {"text_condition", conditions.text},
                               {"speech_condition", conditions.speech},
                               {"guidance_scale", guidance},
                               {"padding_mask", conditions.frameMask}};
    for (int k = 0; k < C::numSteps; ++k) {
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto tCur = static_cast<float>(times[static_cast<std::size_t>(k)]);
        tArray->setValue(0, tCur);
        std::copy(state.begin(), state.end(), xArray->mutableData<float>());
        const auto out = predict(stage, decoder, decoderInputs);
        copyRows(output(*out, "v", stage, "no v output"), velocity.data(), frameCount, featureDim);
        const float keep = 1.0f - tCur;
        acc::vDSP_vsma(velocity.data(), 1, &keep, state.data(), 1, x1.data(), 1, length);  // x1 = x + (1 - t) v
        if (k == C::numSteps - 1) break;
        const float back = -tCur;
        acc::vDSP_vsma(velocity.data(), 1, &back, state.data(), 1, x0.data(), 1, length);  // x0 = x - t v
        const auto tNext = static_cast<float>(times[static_cast<std::size_t>(k) + 1]);
        const float noiseWeight = 1.0f - tNext;
        acc::vDSP_vsmul(x0.data(), 1, &noiseWeight, state.data(), 1, length);
        acc::vDSP_vsma(x1.data(), 1, &tNext, state.data(), 1, state.data(), 1, length);
    }
    return x1;
}

// Channel-major vocoder input without the P prompt frames; silence after G.
cml::MLMultiArrayPtr vocoderInput(const std::vector<float>& features, const FrameCounts& counts, std::int64_t promptFrames) {
    const std::int64_t featureDim = C::featDim;
    auto mel = makeArray({1, featureDim, counts.B}, cml::MLMultiArrayDataType::float32);
    float* melData = mel->mutableData<float>();
    const float silence = std::log(C::logMelFloor);
    const float unscale = 1.0f / C::featScale;
    for (std::int64_t channel = 0; channel < featureDim; ++channel) {
        float* row = melData + channel * counts.B;
        for (std::int64_t j = 0; j < counts.G; ++j) row[j] = features[static_cast<std::size_t>((promptFrames + j) * featureDim + channel)] * unscale;
        std::fill(row + counts.G, row + counts.B, silence);
    }
    return mel;
}

// The vocoder's samples of the G generated frames, checked to be sound.
std::vector<float> vocode(const cml::MLModel& vocoder, const cml::MLMultiArrayPtr& mel, const FrameCounts& counts) {
    const std::string vocoderStage = "Vocoder" + std::to_string(counts.B);
    const auto voiced = predict(vocoderStage, vocoder, {{"mel", mel}});
    const auto audio = output(*voiced, "audio", vocoderStage, "no audio output");
    const std::int64_t available = audio.shape().empty() ? 1 : audio.shape().back();
    const std::int64_t count = std::max<std::int64_t>(0, std::min(available, (counts.G - 1) * C::hop48k));
    if (count < 1) throw LuxTtsError::inferenceFailed(vocoderStage, "audio output holds no samples");
    std::vector<float> samples(static_cast<std::size_t>(count));
    copyRows(audio, samples.data(), 1, count);
    // Samples far past full scale are the model's failure: clipping would hide it as sound.
    try {
        cml::requireAudio(samples, vocoderStage, "audio");
    } catch (const cml::ModelOutputError& error) {
        throw LuxTtsError::inferenceFailed(vocoderStage, error.what());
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
    const auto promptFrames = static_cast<std::int64_t>(promptMel.size());
    if (promptFrames == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");
    const std::int64_t tokenCount = checkedTokenCount(promptTokenIds, textTokenIds);
    const FrameCounts counts = frameCounts(promptFrames, promptTokenIds.size(), textTokenIds.size(), speed);

    const std::vector<float> embeddings = encodeText(*store_->textEncoder(), promptTokenIds, textTokenIds, tokenCount);
    const DecoderConditions conditions = decoderConditions(embeddings, promptMel, tokenCount, counts.L);
    const std::vector<float> features = solveFeatures(*store_->fmDecoder(), conditions, counts.L, seed);
    const cml::MLMultiArrayPtr mel = vocoderInput(features, counts, promptFrames);
    std::vector<float> samples = vocode(*store_->vocoder(static_cast<int>(counts.B)), mel, counts);

    // Clipped, then back to the prompt's own loudness.
    const float lo = -1.0f, hi = 1.0f;
    acc::vDSP_vclip(samples.data(), 1, &lo, &hi, samples.data(), 1, samples.size());
    if (prompt.raised) {
        const float gain = prompt.rms / C::targetRms;
        acc::vDSP_vsmul(samples.data(), 1, &gain, samples.data(), 1, samples.size());
    }

    logger_.info("LuxTTS synth: prompt " + std::to_string(promptFrames) + " frames, generated " + std::to_string(counts.G) +
                 " frames (bucket " + std::to_string(counts.B) + "), " + std::to_string(samples.size()) +
                 " samples @48kHz");
    return {std::move(samples), C::outputSampleRate, promptFrames, counts.G, counts.L};
}

}  // namespace vocalith
