#include "diarization/online/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"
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
    float* dst = waveform->mutableData<float>();
    for (std::int64_t i = 0; i < n; ++i) dst[i * waveform->strides()[1]] = audio[static_cast<std::size_t>(i)] * 32768.0f;

    auto features = models.preprocessor->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(waveform)}}));
    auto featureArray = features->multiArrayValue("features");
    if (!featureArray) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");

    auto output = models.model->prediction(
        platform::coreml::MLDictionaryFeatureProvider({{"feats", MLFeatureValue::fromMultiArray(featureArray)}}));
    auto embeddingArray = output->multiArrayValue("embedding");
    if (!embeddingArray) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    // Float arrays are read as Float (float16 converted), integer ones as numbers; a value that is
    // not finite would turn the whole normalised embedding into NaN.
    std::vector<float> embedding;
    try {
        // One recording in, one row of embedding values out.
        static const platform::coreml::OutputName name("CAM++", "embedding");
        const platform::coreml::ModelOutput output(embeddingArray, name);
        output.require({1, platform::coreml::anyDim});
        if (output.dataType() == MLMultiArrayDataType::int32) {
            const auto numbers = output.numbers();
            embedding.reserve(static_cast<std::size_t>(numbers.count()));
            for (std::int64_t i = 0; i < numbers.count(); ++i) embedding.push_back(static_cast<float>(numbers.flat(i)));
        } else {
            embedding = output.values<float>(platform::coreml::Finite::required).dense();
        }
        // Normalising a vector without a direction would only hide it.
        platform::coreml::requireDirections(embedding, static_cast<std::int64_t>(embedding.size()), "CAM++", "embedding");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }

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
