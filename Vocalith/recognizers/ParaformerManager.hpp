#pragma once
// Mandarin recognition with Paraformer: preprocessor, encoder, alpha predictor, integrate-and-fire
// in the package, then a single decoder pass over one embedding per token.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "models/DownloadProgress.hpp"
#include "recognizers/ParaformerModels.hpp"
#include "recognizers/TimestampedSegment.hpp"

namespace vocalith {

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);
    static ParaformerManager load(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                  const ProgressHandler& progressHandler = {});

    std::string transcribe(const std::filesystem::path& audioURL);
    std::string transcribe(const std::vector<float>& audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::vector<float>& audio);

    // The pure measures of the timing stage.
    static std::vector<int> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
    static std::vector<float> energyEnvelope(const std::vector<float>& audio, double sampleRate, double hopSec);
    static std::vector<float> smooth(const std::vector<float>& values, int window);
    static float percentile(std::vector<float> values, float q);
    static std::optional<std::pair<double, double>> energySpan(double from, double to, double centroid,
                                                               const std::vector<float>& env, double hopSec,
                                                               float threshold, int minRun);

private:
    struct Front {
        int validLen = 0;
        std::vector<float> alphas;
        std::vector<std::vector<float>> rows;
        std::vector<std::vector<float>> embeds;
    };
    Front runFront(const std::vector<float>& audio) const;
    platform::coreml::MLMultiArrayPtr runPreprocessor(const std::vector<float>& audio) const;
    platform::coreml::MLMultiArrayPtr runEncoder(const platform::coreml::MLMultiArray& features, int validLen,
                                                 int bucket) const;
    std::vector<float> runCifAlphas(const platform::coreml::MLMultiArrayPtr& encOut, int validLen) const;
    static std::vector<std::vector<float>> rows(const platform::coreml::MLMultiArray& array, int count, int dim);
    platform::coreml::MLMultiArrayPtr runDecoder(const std::vector<std::vector<float>>& encRows, int validLen,
                                                 const std::vector<std::vector<float>>& embeds, int tokenCount) const;
    std::vector<int> bestTokens(const platform::coreml::MLMultiArray& logits, int tokenCount) const;
    std::string decode(const platform::coreml::MLMultiArray& logits, int tokenCount) const;
    std::vector<TimestampedSegment> decodeWithTimestamps(const platform::coreml::MLMultiArray& logits, int tokenCount,
                                                         const std::vector<float>& alphas,
                                                         const std::vector<float>& audio) const;

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace vocalith
