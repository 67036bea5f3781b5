#include "diarization.hpp"

#include <cmath>
#include <exception>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "error_chain.hpp"
#include "load_audio.hpp"
#include "model_metadata.hpp"
#include "utf8.hpp"
#include "tavro/JsonSeconds.hpp"

namespace whospoke {

namespace {

constexpr const char* kDiarizerFailed = "failed to create diarizer (are the model paths valid ONNX models?)";

void checkModel(const std::string& path, const char* kind, bool segmentation) {
    try {
        const auto metadata = readOnnxMetadata(readWholeFile(path));
        if (segmentation) {
            checkSegmentationMetadata(metadata);
        } else {
            checkEmbeddingMetadata(metadata);
        }
    } catch (const ChainError& e) {
        throw ChainError::wrap(kDiarizerFailed, ChainError::wrap(std::string(kind) + " " + path, e));
    }
}

std::string floatText(float value) {
    nlohmann::json j = static_cast<double>(value);
    return j.dump();
}

}  // namespace

SherpaOnnxOfflineSpeakerDiarizationConfig DiarizationConfig::toC() const {
    SherpaOnnxOfflineSpeakerDiarizationConfig c{};
    c.segmentation.pyannote.model = segmentationModel.c_str();
    c.segmentation.num_threads = numThreads;
    c.segmentation.debug = 0;
    c.segmentation.provider = "cpu";
    c.embedding.model = embeddingModel.c_str();
    c.embedding.num_threads = numThreads;
    c.embedding.debug = 0;
    c.embedding.provider = "cpu";
    c.clustering.num_clusters = numClusters;
    c.clustering.threshold = threshold;
    c.min_duration_on = minDurationOn;
    c.min_duration_off = minDurationOff;
    return c;
}

SherpaOnnxFastClusteringConfig clusteringFor(std::int32_t numSpeakers, float threshold) {
    SherpaOnnxFastClusteringConfig clustering{};
    clustering.num_clusters = numSpeakers > 0 ? numSpeakers : -1;
    clustering.threshold = threshold;
    if (clustering.num_clusters < 0 && !(threshold >= 0.0f))
        throw ChainError("invalid threshold " + floatText(threshold) +
                         ": estimating the number of speakers needs a threshold of 0 or more");
    return clustering;
}

EngineState createEngine(const Args& args) {
    EngineState state;
    state.embeddingModelPath = utf8Lossy(args.embedding);
    state.numThreads = args.num_threads;
    state.config.segmentationModel = utf8Lossy(args.segmentation);
    state.config.embeddingModel = state.embeddingModelPath;
    state.config.numThreads = args.num_threads;
    const auto clustering = clusteringFor(args.num_speakers, args.threshold);
    state.config.numClusters = clustering.num_clusters;
    state.config.threshold = clustering.threshold;

    // Our declarations of the library's records match one version; another would corrupt memory.
    const std::string version = SherpaOnnxGetVersionStr();
    if (version != kSherpaOnnxVersion)
        throw ChainError(kDiarizerFailed, {"sherpa-onnx " + std::string(kSherpaOnnxVersion) + " is required, found " + version});

    // The library ends the process on bad metadata and throws on a model it cannot parse; both
    // become our creation error instead.
    checkModel(args.segmentation, "segmentation model", true);
    checkModel(args.embedding, "embedding model", false);
    const auto config = state.config.toC();
    try {
        state.diarizer.reset(SherpaOnnxCreateOfflineSpeakerDiarization(&config));
    } catch (const std::exception& e) {
        throw ChainError(kDiarizerFailed, {e.what()});
    } catch (...) {
        throw ChainError(kDiarizerFailed);
    }
    if (!state.diarizer) throw ChainError(kDiarizerFailed);

    SherpaOnnxSpeakerEmbeddingExtractorConfig extractor{};
    extractor.model = state.embeddingModelPath.c_str();
    extractor.num_threads = args.num_threads;
    extractor.debug = 0;
    extractor.provider = "cpu";
    try {
        state.turnExtractor.handle.reset(SherpaOnnxCreateSpeakerEmbeddingExtractor(&extractor));
    } catch (...) {
        state.turnExtractor.handle.reset();
    }
    if (!state.turnExtractor.handle) {
        state.diarizer.reset();
        throw ChainError("failed to create speaker embedding extractor");
    }
    state.turnExtractor.dim = SherpaOnnxSpeakerEmbeddingExtractorDim(state.turnExtractor.handle.get());
    return state;
}

std::optional<DiarizationRun> runDiarization(EngineState& state, const SherpaOnnxFastClusteringConfig& clustering,
                                             const std::vector<float>& samples) {
    auto config = state.config;
    config.numClusters = clustering.num_clusters;
    config.threshold = clustering.threshold;
    const auto c = config.toC();
    SherpaOnnxOfflineSpeakerDiarizationSetConfig(state.diarizer.get(), &c);

    const SherpaOnnxOfflineSpeakerDiarizationResult* result = SherpaOnnxOfflineSpeakerDiarizationProcess(
        state.diarizer.get(), samples.data(), static_cast<std::int32_t>(samples.size()));
    if (!result) return std::nullopt;
    DiarizationRun run;
    const std::int32_t count = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(result);
    if (count >= 1) {
        const SherpaOnnxOfflineSpeakerDiarizationSegment* sorted =
            SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(result);
        if (sorted) {
            run.segments.reserve(static_cast<std::size_t>(count));
            for (std::int32_t i = 0; i < count; ++i)
                run.segments.push_back(Segment{sorted[i].start, sorted[i].end, sorted[i].speaker});
            SherpaOnnxOfflineSpeakerDiarizationDestroySegment(sorted);
        }
    }
    run.numSpeakers = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSpeakers(result);
    SherpaOnnxOfflineSpeakerDiarizationDestroyResult(result);
    return run;
}

nlohmann::json diarize_file(EngineState& state, const std::string& path, std::int32_t numSpeakers, float threshold) {
    const auto clustering = clusteringFor(numSpeakers, threshold);
    const std::vector<float> samples = load_audio(state.diarizer.get(), path);
    const auto run = runDiarization(state, clustering, samples);
    if (!run) throw ChainError("diarization failed");
    nlohmann::json spans = nlohmann::json::array();
    for (const auto& s : run->segments)
        spans.push_back({{"end", tavro::jsonSeconds(s.end)}, {"speaker", s.speaker}, {"start", tavro::jsonSeconds(s.start)}});
    return {{"numSpeakers", run->numSpeakers}, {"spans", std::move(spans)}};
}

}  // namespace whospoke
