#include "recognizers/ParaformerManager.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "asr/ASRError.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/ParaformerCif.hpp"
#include "recognizers/ParaformerConfig.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/LogitsArgmax.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
namespace paraformerCfg = ParaformerConfig;

namespace {
const AppLogger& paraformerManagerLogger() {
    static const AppLogger log("ParaformerManager");
    return log;
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

ParaformerManager ParaformerManager::load(ParaformerPrecision precision, const ProgressHandler& progressHandler) {
    return ParaformerManager(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    return transcribe(AudioConverter(16000.0, false).resampleAudioFile(audioURL));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    return transcribeWithTimestamps(AudioConverter(16000.0, false).resampleAudioFile(audioURL));
}

ParaformerManager::Front ParaformerManager::runFront(const std::vector<float>& audio) const {
    const auto features = runPreprocessor(audio);
    recognizers::requireDimension(features, 3, 2, paraformerCfg::featureDim, "Paraformer preprocessor", "features");
    std::int64_t frames = features->shape()[1];
    if (frames > paraformerCfg::decoderEncFrames) {
        paraformerManagerLogger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                                          std::to_string(paraformerCfg::decoderEncFrames));
        frames = paraformerCfg::decoderEncFrames;
    }
    Front front;
    front.validLen = static_cast<int>(frames);
    const int bucket = paraformerCfg::pickEncoderBucket(front.validLen);
    const auto encOut = runEncoder(*features, front.validLen, bucket);
    recognizers::requireDimension(encOut, 3, 1, front.validLen, "Paraformer encoder", "enc_out");
    recognizers::requireDimension(encOut, 3, 2, paraformerCfg::encoderDim, "Paraformer encoder", "enc_out");
    front.alphas = runCifAlphas(encOut, front.validLen);
    front.rows = rows(*encOut, front.validLen, paraformerCfg::encoderDim);
    front.embeds = ParaformerCif::integrateAndFireWithFireFrames(front.rows, front.alphas).embeds;
    return front;
}

std::string ParaformerManager::transcribe(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    const Front front = runFront(audio);
    const int k = std::min<int>(static_cast<int>(front.embeds.size()), paraformerCfg::decoderMaxTokens);
    if (k == 0) return {};
    const auto logits = runDecoder(front.rows, front.validLen, front.embeds, k);
    return decode(*logits, k);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    const Front front = runFront(audio);
    const int k = std::min<int>(static_cast<int>(front.embeds.size()), paraformerCfg::decoderMaxTokens);
    if (k == 0) return {};
    const auto logits = runDecoder(front.rows, front.validLen, front.embeds, k);
    return decodeWithTimestamps(*logits, k, front.alphas, audio);
}

MLMultiArrayPtr ParaformerManager::runPreprocessor(const std::vector<float>& audio) const {
    return recognizers::runWaveformModel(*models_.preprocessor, audio, paraformerCfg::waveformScale,
                                         "Paraformer preprocessor");
}

MLMultiArrayPtr ParaformerManager::runEncoder(const MLMultiArray& features, int validLen, int bucket) const {
    const auto speech = recognizers::paddedFeatures(features, validLen, bucket, paraformerCfg::featureDim);
    const auto out = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"speech", speech}, {"speech_lengths", recognizers::int32Scalar(validLen)}}));
    return recognizers::requireArrayOutput(*out, "enc_out", "Paraformer encoder");
}

std::vector<float> ParaformerManager::runCifAlphas(const MLMultiArrayPtr& encOut, int validLen) const {
    const auto out = models_.cifAlphas->prediction(MLDictionaryFeatureProvider({{"enc_out", encOut}}));
    const auto alphas = recognizers::requireArrayOutput(*out, "alphas", "Paraformer CifAlphas");
    recognizers::requireDimension(alphas, 2, 1, validLen, "Paraformer CifAlphas", "alphas");
    const auto values = recognizers::readOutput(*alphas, {1, platform::coreml::atLeast(validLen)},
                                                platform::coreml::Finite::required, "Paraformer CifAlphas", "alphas");
    return values.range(0, validLen);
}

std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray& array, int count, int dim) {
    const auto values = recognizers::readOutput(array, {1, platform::coreml::atLeast(count), platform::coreml::atLeast(dim)},
                                                platform::coreml::Finite::required, "Paraformer encoder", "enc_out");
    std::vector<std::vector<float>> out(static_cast<std::size_t>(count), std::vector<float>(static_cast<std::size_t>(dim)));
    for (int i = 0; i < count; ++i)
        for (int d = 0; d < dim; ++d) out[static_cast<std::size_t>(i)][static_cast<std::size_t>(d)] = values(0, i, d);
    return out;
}

MLMultiArrayPtr ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows, int validLen,
                                              const std::vector<std::vector<float>>& embeds, int tokenCount) const {
    auto enc = MLMultiArray::make({1, paraformerCfg::decoderEncFrames, paraformerCfg::encoderDim},
                                  MLMultiArrayDataType::float32);
    auto ac = MLMultiArray::make({1, paraformerCfg::decoderMaxTokens, paraformerCfg::encoderDim},
                                 MLMultiArrayDataType::float32);
    float* e = enc->mutableData<float>();
    float* a = ac->mutableData<float>();
    for (int i = 0; i < validLen; ++i)
        std::memcpy(e + i * paraformerCfg::encoderDim, encRows[static_cast<std::size_t>(i)].data(),
                    paraformerCfg::encoderDim * sizeof(float));
    for (int k = 0; k < tokenCount; ++k)
        std::memcpy(a + k * paraformerCfg::encoderDim, embeds[static_cast<std::size_t>(k)].data(),
                    paraformerCfg::encoderDim * sizeof(float));
    const auto out = models_.decoder->prediction(MLDictionaryFeatureProvider(
        {{"enc", enc}, {"elen", recognizers::int32Scalar(validLen)}, {"ac", ac}, {"tn", recognizers::int32Scalar(tokenCount)}}));
    auto logits = recognizers::requireArrayOutput(*out, "logits", "Paraformer decoder");
    recognizers::requireDimension(logits, 3, 1, tokenCount, "Paraformer decoder", "logits");
    recognizers::requireDimension(logits, 3, 2, 1, "Paraformer decoder", "logits");
    recognizers::requireScoresFor(*logits, 2, recognizers::vocabularyReach(models_.vocabulary), "Paraformer decoder",
                                  "logits");
    return logits;
}

std::vector<int> ParaformerManager::bestTokens(const MLMultiArray& logits, int tokenCount) const {
    try {
        return LogitsArgmax::argmaxPerFrame(logits, tokenCount);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(std::string("Paraformer decoder: ") + e.what());
    }
}

std::string ParaformerManager::decode(const MLMultiArray& logits, int tokenCount) const {
    std::string pieces;
    for (int id : bestTokens(logits, tokenCount)) {
        if (id <= paraformerCfg::eosId) continue;
        const auto it = models_.vocabulary.find(id);
        if (it != models_.vocabulary.end()) pieces += it->second;
    }
    return recognizers::joinPieces(pieces);
}

}  // namespace vocalith
