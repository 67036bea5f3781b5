// The two rendering stages of the multilingual synthesizer: flow decoder and HiFT vocoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"
#include "tts/chatterbox/ChatterboxSynthesizer.hpp"

namespace vocalith {

namespace cb = ChatterboxConstants;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {
constexpr int vocoderSamples = cb::melFrameBucket * cb::samplesPerMelFrame;  // per harmonic
}  // namespace

MLMultiArrayPtr ChatterboxSynthesizer::runFlow(const std::vector<int>& speechTokens, SplitMix64& rng) const {
    const auto& voice = *models_.voice;
    const int promptCount = static_cast<int>(voice.promptTokens.size());
    const int tokenCount = promptCount + static_cast<int>(speechTokens.size());

    auto tokens = MLMultiArray::make({1, cb::flowTokenBucket}, MLMultiArrayDataType::int32);
    auto* tok = tokens->mutableData<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tok);
    for (std::size_t i = 0; i < speechTokens.size(); ++i) tok[promptCount + static_cast<int>(i)] = speechTokens[i];
    auto tokenLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    tokenLen->mutableData<std::int32_t>()[0] = tokenCount;
    auto promptLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    promptLen->mutableData<std::int32_t>()[0] = promptCount;
    auto promptFeat = MLMultiArray::make({1, cb::melFrameBucket, cb::melChannels}, MLMultiArrayDataType::float32);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->mutableData<float>());
    auto embedding = MLMultiArray::make({1, 192}, MLMultiArrayDataType::float32);
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->mutableData<float>());
    auto noise = MLMultiArray::make({1, cb::melChannels, cb::melFrameBucket}, MLMultiArrayDataType::float32);
    float* zData = noise->mutableData<float>();
    for (int ch = 0; ch < cb::melChannels; ++ch) {
        for (int frame = 0; frame < 2 * tokenCount; ++frame) zData[ch * cb::melFrameBucket + frame] = rng.nextGaussian();
    }

    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"tokens", tokens}, {"token_len", tokenLen}, {"prompt_len", promptLen},
        {"prompt_feat", promptFeat}, {"embedding", embedding}, {"z", noise}});
    const auto out = models_.flow->prediction(input);
    auto mel = out->multiArrayValue("mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    return mel;
}

std::vector<float> ChatterboxSynthesizer::runVocoder(const MLMultiArrayPtr& mel, int melFrames, SplitMix64& rng) const {
    const int promptCount = static_cast<int>(models_.voice->promptTokens.size());
    const std::vector<float> flowMel =
        ChatterboxMLSupport::floatBuffer(mel, "flow", "mel", {1, cb::melChannels, cb::melFrameBucket});
    auto vocMel = MLMultiArray::make({1, cb::melChannels, cb::melFrameBucket}, MLMultiArrayDataType::float32);
    float* dst = vocMel->mutableData<float>();
    for (int ch = 0; ch < cb::melChannels; ++ch) {
        std::copy_n(flowMel.data() + ch * cb::melFrameBucket + 2 * promptCount, melFrames, dst + ch * cb::melFrameBucket);
    }
    auto phase = MLMultiArray::make({1, cb::hiftHarmonics, 1}, MLMultiArrayDataType::float32);
    float* ph = phase->mutableData<float>();
    ph[0] = 0.0f;
    for (int harmonic = 1; harmonic < cb::hiftHarmonics; ++harmonic) {
        const float uniform = rng.nextUniformFloat();
        ph[harmonic] = (uniform + uniform) * ChatterboxMLSupport::piBelow - ChatterboxMLSupport::piBelow;
    }
    auto noise = MLMultiArray::make({1, cb::hiftHarmonics, vocoderSamples}, MLMultiArrayDataType::float32);
    float* nz = noise->mutableData<float>();
    const std::int64_t noiseCount = std::int64_t{cb::hiftHarmonics} * vocoderSamples;
    for (std::int64_t i = 0; i < noiseCount; ++i) nz[i] = rng.nextGaussian();

    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArrayPtr>{{"mel", vocMel}, {"phase_vec", phase}, {"noise", noise}});
    const auto out = models_.vocoder->prediction(input);
    const auto audio = out->multiArrayValue("audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(audio, "vocoder", "audio", {1, platform::coreml::anyDim});
    finishAudio(samples, melFrames);
    return samples;
}

void ChatterboxSynthesizer::finishAudio(std::vector<float>& audio, int melFrames) {
    const auto limit = static_cast<std::size_t>(std::max(melFrames, 0)) * cb::samplesPerMelFrame;
    if (audio.size() > limit) audio.resize(limit);
    // Samples far past full scale are the vocoder's failure, not sound for the caller.
    try {
        platform::coreml::requireAudio(audio, "vocoder", "audio");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ChatterboxError::processingFailed(e.what());
    }
    const std::size_t fade = cb::samplesPerMelFrame;
    std::fill_n(audio.begin(), std::min(audio.size(), fade), 0.0f);
    for (std::size_t i = 0; i < fade && fade + i < audio.size(); ++i) {
        const float x = static_cast<float>(i) * ChatterboxMLSupport::piBelow / -479.0f + ChatterboxMLSupport::piBelow;
        audio[fade + i] *= (std::cos(x) + 1.0f) * 0.5f;
    }
}

}  // namespace vocalith
