#include "diarization/online/PipelineTimings.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include "tavro/JsonFields.hpp"

namespace vocalith {
namespace {

using Field = double PipelineTimings::*;

constexpr std::array<std::pair<Field, const char*>, 6> stages{{
    {&PipelineTimings::modelCompilationSeconds, "Model Compilation"},
    {&PipelineTimings::audioLoadingSeconds, "Audio Loading"},
    {&PipelineTimings::segmentationSeconds, "Segmentation"},
    {&PipelineTimings::embeddingExtractionSeconds, "Embedding Extraction"},
    {&PipelineTimings::speakerClusteringSeconds, "Speaker Clustering"},
    {&PipelineTimings::postProcessingSeconds, "Post Processing"},
}};

constexpr std::array<std::pair<Field, const char*>, 8> keys{{
    {&PipelineTimings::modelCompilationSeconds, "modelCompilationSeconds"},
    {&PipelineTimings::audioLoadingSeconds, "audioLoadingSeconds"},
    {&PipelineTimings::segmentationSeconds, "segmentationSeconds"},
    {&PipelineTimings::embeddingExtractionSeconds, "embeddingExtractionSeconds"},
    {&PipelineTimings::speakerClusteringSeconds, "speakerClusteringSeconds"},
    {&PipelineTimings::postProcessingSeconds, "postProcessingSeconds"},
    {&PipelineTimings::totalInferenceSeconds, "totalInferenceSeconds"},
    {&PipelineTimings::totalProcessingSeconds, "totalProcessingSeconds"},
}};

}  // namespace

PipelineTimings::PipelineTimings(double modelCompilationSeconds_, double audioLoadingSeconds_,
                                 double segmentationSeconds_, double embeddingExtractionSeconds_,
                                 double speakerClusteringSeconds_, double postProcessingSeconds_)
    : modelCompilationSeconds(modelCompilationSeconds_),
      audioLoadingSeconds(audioLoadingSeconds_),
      segmentationSeconds(segmentationSeconds_),
      embeddingExtractionSeconds(embeddingExtractionSeconds_),
      speakerClusteringSeconds(speakerClusteringSeconds_),
      postProcessingSeconds(postProcessingSeconds_),
      totalInferenceSeconds(segmentationSeconds_ + embeddingExtractionSeconds_ + speakerClusteringSeconds_),
      totalProcessingSeconds(modelCompilationSeconds_ + audioLoadingSeconds_ + segmentationSeconds_ +
                             embeddingExtractionSeconds_ + speakerClusteringSeconds_ + postProcessingSeconds_) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    if (!(totalProcessingSeconds > 0)) return out;
    for (const auto& [field, name] : stages) out[name] = this->*field / totalProcessingSeconds * 100.0;
    return out;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto* best = &stages[0];
    for (const auto& stage : stages)
        if (this->*stage.first > this->*best->first) best = &stage;
    return best->second;
}

std::string PipelineTimings::encodeJSON() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [field, key] : keys) j[key] = this->*field;
    return j.dump();
}

PipelineTimings PipelineTimings::decodeJSON(const std::string& text) {
    nlohmann::json j;
    try {
        j = tavro::parseJsonText(text, "PipelineTimings");
    } catch (const tavro::JsonFileError& e) {
        throw std::invalid_argument(e.what());
    }
    if (!j.is_object()) throw std::invalid_argument("PipelineTimings: expected an object");
    PipelineTimings out(0, 0, 0, 0, 0, 0);
    for (const auto& [field, key] : keys) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number()) throw std::invalid_argument(std::string("PipelineTimings: missing number \"") + key + "\"");
        out.*field = it->get<double>();
    }
    return out;
}

}  // namespace vocalith
