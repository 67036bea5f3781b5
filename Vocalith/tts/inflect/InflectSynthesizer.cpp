#include "tts/inflect/InflectSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "coreml/MLMultiArray.hpp"
#include "tts/SplitMix64.hpp"
#include "tts/inflect/InflectConstants.hpp"
#include "tts/inflect/InflectError.hpp"
#include "tts/inflect/InflectModelStore.hpp"

namespace vocalith {

namespace cm = platform::coreml;

namespace {

constexpr std::uint64_t zeroSeedState = 0x9E3779B97F4A7C15ull;
constexpr int fadeSamples =
    static_cast<int>(InflectConstants::edgeFadeMs * InflectConstants::sampleRate / 1000.0 + 0.5);

cm::MLMultiArrayPtr multiArray(const std::vector<std::int32_t>& values, cm::Shape shape) {
    auto array = cm::MLMultiArray::make(std::move(shape), cm::MLMultiArrayDataType::int32);
    std::memcpy(array->mutableData<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

cm::MLMultiArrayPtr multiArray(const std::vector<float>& values, cm::Shape shape) {
    auto array = cm::MLMultiArray::make(std::move(shape), cm::MLMultiArrayDataType::float32);
    std::memcpy(array->mutableData<float>(), values.data(), values.size() * sizeof(float));
    return array;
}

std::unique_ptr<cm::MLFeatureProvider> predict(const cm::MLModel& model,
                                               const std::map<std::string, cm::MLMultiArrayPtr>& inputs) {
    try {
        const cm::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw InflectError::predictionFailed(error.what());
    }
}

// An output's finite values of the given shape, through the checked reader; a refusal is the
// prediction's failure.
std::vector<float> floats(const cm::MLFeatureProvider& provider, const std::string& model, const std::string& name,
                          std::initializer_list<cm::DimRule> rules) {
    const cm::MLMultiArrayPtr array = provider.multiArrayValue(name);
    if (!array) throw InflectError::predictionFailed("missing output '" + name + "'");
    try {
        return cm::ModelOutput(array, model, name).values<float>(rules, cm::Finite::required).dense();
    } catch (const cm::ModelOutputError& e) {
        throw InflectError::predictionFailed(e.what());
    }
}

// SplitMix64 outputs as uniforms in (0, 1].
struct NoiseSource {
    SplitMix64 generator;
    explicit NoiseSource(std::uint64_t seed) : generator(seed == 0 ? zeroSeedState : seed) {}
    float uniform() { return static_cast<float>((generator.next() >> 40) + 1) * 0x1.0p-24f; }
};

}  // namespace

std::vector<int> InflectSynthesizer::durations(const std::vector<float>& logw, std::size_t count, float speed) {
    const float scale = 1.0f / speed;
    std::vector<int> frames(count, 0);
    double total = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const float d = std::ceil(scale * std::exp(logw[j]));
        if (!std::isfinite(d))
            throw InflectError::inputProcessingFailed("predicted duration of token " + std::to_string(j) +
                                                      " is not finite (speed " + std::to_string(speed) + ")");
        if (d <= 0.0f) continue;
        total += static_cast<double>(d);
        // Beyond the largest bucket the call fails anyway; stop before an integer could overflow.
        if (d > static_cast<float>(InflectConstants::maxFrames)) continue;
        frames[j] = static_cast<int>(d);
    }
    if (total > InflectConstants::maxFrames) {
        const double cap = static_cast<double>(std::numeric_limits<std::int64_t>::max());
        throw InflectError::durationOverflow(total >= cap ? std::numeric_limits<std::int64_t>::max()
                                                          : static_cast<std::int64_t>(total),
                                             InflectConstants::maxFrames);
    }
    return frames;
}

void InflectSynthesizer::edgeFade(std::vector<float>& samples) {
    const std::size_t n = samples.size();
    if (n < 2) return;
    const std::size_t length = std::min<std::size_t>(n / 2, static_cast<std::size_t>(fadeSamples));
    for (std::size_t i = 0; i < length; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[n - 1 - i] *= gain;
    }
}

std::vector<float> InflectSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                  float speed, std::uint64_t noiseSeed) const {
    constexpr int maxTokens = InflectConstants::encoderTokens;
    const std::size_t tokenCount = tokens.size();
    if (tokenCount < 1 || tokenCount > static_cast<std::size_t>(maxTokens))
        throw InflectError::inputProcessingFailed("token count " + std::to_string(tokenCount) + " out of range (1..." +
                                                  std::to_string(maxTokens) + ")");
    if (!store) throw InflectError::notInitialized();
    const auto encoder = store->encoder();

    std::vector<std::int32_t> paddedTokens(maxTokens, 0);
    std::vector<float> xMask(maxTokens, 0.0f);
    for (std::size_t j = 0; j < tokenCount; ++j) {
        paddedTokens[j] = tokens[j];
        xMask[j] = 1.0f;
    }
    const auto encoded = predict(*encoder, {{"tokens", multiArray(paddedTokens, {1, maxTokens})},
                                            {"x_mask", multiArray(xMask, {1, 1, maxTokens})}});
    const int channels = InflectConstants::interChannels(variant);
    const std::vector<float> mP = floats(*encoded, "encoder", "m_p", {1, channels, maxTokens});
    const std::vector<float> logsP = floats(*encoded, "encoder", "logs_p", {1, channels, maxTokens});
    const std::vector<float> logw = floats(*encoded, "encoder", "logw", {1, 1, maxTokens});

    const std::vector<int> frames = durations(logw, tokenCount, speed);
    int total = 0;
    for (int frameCount : frames) total += frameCount;
    if (total < 1) throw InflectError::inputProcessingFailed("predicted zero total duration");

    const InflectModelStore::Bucket bucket = store->synthesizer(total);
    const std::size_t width = static_cast<std::size_t>(bucket.bucket);
    // z_p: the prior mean plus scaled noise, one column per output frame.
    std::vector<float> latent(static_cast<std::size_t>(channels) * width, 0.0f);
    std::vector<float> yMask(width, 0.0f);
    std::fill_n(yMask.begin(), total, 1.0f);
    NoiseSource noise(noiseSeed);
    std::size_t frame = 0;
    for (std::size_t j = 0; j < tokenCount; ++j) {
        for (int k = 0; k < frames[j]; ++k, ++frame) {
            for (int channel = 0; channel < channels; channel += 2) {
                const float u1 = noise.uniform();
                const float u2 = noise.uniform();
                const float radius = std::sqrt(-2.0f * std::log(u1));
                const float theta = u2 * 6.283185f;
                const float eps[2] = {radius * std::cos(theta), radius * std::sin(theta)};
                for (int half = 0; half < 2; ++half) {
                    const std::size_t stat = static_cast<std::size_t>(channel + half) * maxTokens + j;
                    latent[static_cast<std::size_t>(channel + half) * width + frame] =
                        mP[stat] + noiseScale * (eps[half] * std::exp(logsP[stat]));
                }
            }
        }
    }

    const auto rendered = predict(*bucket.model, {{"z_p", multiArray(latent, {1, channels, bucket.bucket})},
                                                  {"y_mask", multiArray(yMask, {1, 1, bucket.bucket})}});
    std::vector<float> audio = floats(*rendered, "synthesizer_f" + std::to_string(bucket.bucket), "audio", {1, cm::anyDim});
    const std::size_t wanted = static_cast<std::size_t>(total) * InflectConstants::hopLength;
    if (audio.size() > wanted) audio.resize(wanted);
    // Samples far past full scale are the model's failure: clamping would hide it as sound.
    try {
        cm::requireAudio(audio, "synthesizer_f" + std::to_string(bucket.bucket), "audio");
    } catch (const cm::ModelOutputError& error) {
        throw InflectError::predictionFailed(error.what());
    }
    edgeFade(audio);
    for (float& sample : audio) sample = std::clamp(sample, -1.0f, 1.0f);
    return audio;
}

}  // namespace vocalith
