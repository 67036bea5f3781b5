#include "diarization/online/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/ModelOutputCheck.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

CampPlusEmbedder CampPlusEmbedder::load(const ProgressHandler& progressHandler) {
    return CampPlusEmbedder(CampPlusModels::load(CampPlusModels::download(false, progressHandler)));
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    const auto format = platform::avfoundation::AVAudioFormat::make(platform::avfoundation::AVAudioCommonFormat::pcmFormatFloat32,
                                                                    16000, 1, false);
    const auto samples = AudioConverter(format).resampleAudioFile(audioURL);
    return embed(samples);
}

std::vector<float> CampPlusEmbedder::embed(const std::vector<float>& audio) {
    std::lock_guard lock(mutex);
    const auto n = static_cast<std::int64_t>(audio.size());
    auto waveform = MLMultiArray::make({1, n}, MLMultiArrayDataType::float32);
    float* dst = waveform->data<float>();
    for (std::int64_t i = 0; i < n; ++i) dst[i * waveform->strides()[1]] = audio[static_cast<std::size_t>(i)] * 32768.0f;

    auto features = models.preprocessor->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(waveform)}}));
    auto featureArray = features->multiArrayValue("features");
    if (!featureArray) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");

    auto output = models.model->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"feats", MLFeatureValue::fromMultiArray(featureArray)}}));
    auto embeddingArray = output->multiArrayValue("embedding");
    if (!embeddingArray) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    const std::int64_t count = embeddingArray->count();
    std::vector<float> embedding(static_cast<std::size_t>(count));
    // Float arrays are read directly (float16 converted); other element types value by value.
    if (!ModelOutputCheck::problem(*embeddingArray, count, "CAM++ embedding"))
        embedding = ModelOutputCheck::floats(*embeddingArray, count);
    else
        for (std::int64_t i = 0; i < count; ++i) embedding[static_cast<std::size_t>(i)] = static_cast<float>((*embeddingArray)[i]);

    double sum = 0;
    for (float v : embedding) sum += static_cast<double>(v) * v;
    const float scale = std::max(static_cast<float>(std::sqrt(sum)), 1e-9f);
    for (float& v : embedding) v /= scale;
    return embedding;
}

float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || b.empty()) return 0;
    float sum = 0;
    for (std::size_t i = 0, n = std::min(a.size(), b.size()); i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace vocalith
