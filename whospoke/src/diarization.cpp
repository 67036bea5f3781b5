#include "diarization.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "embedding.hpp"
#include "error_chain.hpp"
#include "recording_diarization.hpp"
#include "model_metadata.hpp"
#include "segmentation_probe.hpp"
#include "utf8.hpp"
#include "tavro/JsonSeconds.hpp"

namespace whospoke {

namespace {

constexpr const char* kDiarizerFailed = "failed to create diarizer (are the model paths valid ONNX models?)";

// The checks the library's own would answer by ending the process or by reading the wrong
// values. Returns the samples of one segmentation window (0 for the embedding model).
std::int64_t checkModel(const std::string& path, const char* kind, bool segmentation) {
    try {
        const auto bytes = readWholeFile(path);
        const auto metadata = readOnnxMetadata(bytes);
        if (!segmentation) {
            checkEmbeddingMetadata(metadata);
            checkEmbeddingOutputs(metadata, readOnnxOutputs(bytes));
            return 0;
        }
        checkSegmentationMetadata(metadata);
        checkSegmentationOutputs(metadata, readOnnxOutputs(bytes));
        const std::int64_t window = segmentationWindow(metadata);
        checkMeasuredSegmentation(metadata, segmentationOutputDims(bytes, window));
        return window;
    } catch (const ChainError& e) {
        throw ChainError::wrap(kDiarizerFailed, ChainError::wrap(std::string(kind) + " " + path, e));
    }
}

struct ProbeStreamDeleter {
    void operator()(const SherpaOnnxOnlineStream* s) const { SherpaOnnxDestroyOnlineStream(s); }
};

// One embedding of a tone as long as a segmentation window, the longest slice the diarizer
// embeds: a model whose values are not finite, have no direction or overflow in single precision
// there would make the library's clustering split one voice into many with no error. What is
// wrong, or none. Slices the program embeds itself are checked at every call (embed_slice).
std::optional<std::string> embeddingProblem(const EngineState& state, std::int64_t windowSamples) {
    const std::optional<std::string> notFinite = "its embeddings are not finite";
    const std::int32_t rate = state.sampleRate();
    if (rate <= 0) return notFinite;
    std::vector<float> probe(static_cast<std::size_t>(std::max<std::int64_t>(windowSamples, std::int64_t{rate} * 2)));
    for (std::size_t i = 0; i < probe.size(); ++i)
        probe[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate)) +
                   0.01f * static_cast<float>((i * 7919) % 13) / 13.0f;
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor = state.turnExtractor.handle.get();
    try {
        std::unique_ptr<const SherpaOnnxOnlineStream, ProbeStreamDeleter> stream(
            SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor));
        if (!stream) return notFinite;
        SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), rate, probe.data(), static_cast<std::int32_t>(probe.size()));
        SherpaOnnxOnlineStreamInputFinished(stream.get());
        if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor, stream.get()) != 1)
            return std::nullopt;  // too short to say
        const float* raw = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor, stream.get());
        if (!raw) return notFinite;
        const std::vector<float> values(raw, raw + std::max(state.turnExtractor.dim, 0));
        SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(raw);
        return embeddingFault(values);
    } catch (...) {
        return notFinite;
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
        throw ChainError(kDiarizerFailed,
                         {"sherpa-onnx " + std::string(kSherpaOnnxVersion) + " is required, found " + version});

    // The library ends the process on bad metadata and throws on a model it cannot parse; both
    // become our creation error instead.
    const std::int64_t window = checkModel(args.segmentation, "segmentation model", true);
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
    if (const auto problem = embeddingProblem(state, window)) {
        state.diarizer.reset();
        throw ChainError(kDiarizerFailed, {"embedding model " + args.embedding + ": " + *problem});
    }
    return state;
}

std::optional<DiarizationRun> runDiarization(EngineState& state, const SherpaOnnxFastClusteringConfig& clustering,
                                             const std::vector<float>& samples) {
    auto config = state.config;
    config.numClusters = clustering.num_clusters;
    config.threshold = clustering.threshold;
    const auto c = config.toC();
    SherpaOnnxOfflineSpeakerDiarizationSetConfig(state.diarizer.get(), &c);

    const SherpaOnnxOfflineSpeakerDiarizationResult* result = nullptr;
    try {
        result = SherpaOnnxOfflineSpeakerDiarizationProcess(state.diarizer.get(), samples.data(),
                                                            static_cast<std::int32_t>(samples.size()));
    } catch (const std::exception& e) {
        // The library throws through its C interface when the models give values it cannot
        // cluster (non-finite embeddings): a failed request, not the end of the daemon.
        throw ChainError("diarization failed", {e.what()});
    } catch (...) {
        throw ChainError("diarization failed");
    }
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
    SherpaOnnxOfflineSpeakerDiarizationDestroyResult(result);
    compactSpeakers(run);
    return run;
}

void compactSpeakers(DiarizationRun& run) {
    std::vector<std::int32_t> used;
    for (const auto& s : run.segments) used.push_back(s.speaker);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (auto& s : run.segments)
        s.speaker = static_cast<std::int32_t>(std::lower_bound(used.begin(), used.end(), s.speaker) - used.begin());
    run.numSpeakers = static_cast<std::int32_t>(used.size());
}

nlohmann::json resultJson(const DiarizationRun& run) {
    nlohmann::json spans = nlohmann::json::array();
    for (const auto& s : run.segments)
        spans.push_back(
            {{"end", tavro::jsonSeconds(s.end)}, {"speaker", s.speaker}, {"start", tavro::jsonSeconds(s.start)}});
    return {{"numSpeakers", run.numSpeakers}, {"spans", std::move(spans)}};
}

nlohmann::json diarize_file(EngineState& state, const std::string& path, std::int32_t numSpeakers, float threshold) {
    const auto clustering = clusteringFor(numSpeakers, threshold);
    RecordingReader audio(path, state.sampleRate());
    const auto recording = diarizeRecording(state, audio, clustering);
    if (!recording) throw ChainError("diarization failed");
    return resultJson(recording->run);
}

}  // namespace whospoke
