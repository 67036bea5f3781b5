#pragma once
// Seconds spent in each stage of one diarization run. The two totals are computed once, when the
// value is made, and kept as they are (a decoded value keeps the totals it was given).
#include <map>
#include <string>

namespace vocalith {

struct PipelineTimings {
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    // Stage display name -> share of totalProcessingSeconds in percent; empty when the total is not positive.
    std::map<std::string, double> stagePercentages() const;
    // The first stage with the largest time, in the fixed stage order.
    std::string bottleneckStage() const;

    // A keyed JSON object of all eight fields, in field order.
    std::string encodeJSON() const;
    // Requires all eight keys; other keys are ignored. Throws std::invalid_argument.
    static PipelineTimings decodeJSON(const std::string& text);

    double modelCompilationSeconds;
    double audioLoadingSeconds;
    double segmentationSeconds;
    double embeddingExtractionSeconds;
    double speakerClusteringSeconds;
    double postProcessingSeconds;
    double totalInferenceSeconds;
    double totalProcessingSeconds;
};

}  // namespace vocalith
