#include "diarization.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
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
#include "voice_prints.hpp"
#include "tavro/JsonSeconds.hpp"

namespace whospoke {

namespace {

constexpr const char* kDiarizerFailed = "failed to create diarizer (are the model paths valid ONNX models?)";

// The library embeds a speaker of a segmentation window only when it is heard for at least this
// many of the window's frames: shorter slices never reach its clustering.
constexpr std::int64_t kFewestEmbeddedFrames = 10;

// The root mean square under which a slice is silence: the library clusters no speaker there.
constexpr double kQuietestSlice = 1e-3;

struct ModelGeometry {
    std::int64_t window = 0;      // samples of a segmentation window
    std::int64_t frameShift = 0;  // samples of one of its frames
};

// The checks the library's own would answer by ending the process or by reading the wrong
// values. Returns the segmentation model's window and frame (none for the embedding model).
ModelGeometry checkModel(const std::string& path, const char* kind, bool segmentation) {
    try {
        const auto bytes = readWholeFile(path);
        const auto metadata = readOnnxMetadata(bytes);
        if (!segmentation) {
            checkEmbeddingMetadata(metadata);
            checkEmbeddingOutputs(metadata, readOnnxOutputs(bytes));
            return {};
        }
        checkSegmentationMetadata(metadata);
        checkSegmentationOutputs(metadata, readOnnxOutputs(bytes));
        const std::int64_t window = segmentationWindow(metadata);
        checkMeasuredSegmentation(metadata, segmentationOutputDims(bytes, window));
        return {window, segmentationFrameShift(metadata)};
    } catch (const ChainError& e) {
        throw ChainError::wrap(kDiarizerFailed, ChainError::wrap(std::string(kind) + " " + path, e));
    }
}

struct ProbeStreamDeleter {
    void operator()(const SherpaOnnxOnlineStream* s) const { SherpaOnnxDestroyOnlineStream(s); }
};

struct ProbeResult {
    bool ready = false;                  // long enough for the extractor
    std::optional<std::string> problem;  // what is wrong with the embedding
};

ProbeResult probeSlice(const EngineState& state, std::span<const float> slice) {
    const ProbeResult notFinite{true, "its embeddings are not finite"};
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor = state.turnExtractor.handle.get();
    try {
        std::unique_ptr<const SherpaOnnxOnlineStream, ProbeStreamDeleter> stream(
            SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor));
        if (!stream) return notFinite;
        SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), state.sampleRate(), slice.data(),
                                             static_cast<std::int32_t>(slice.size()));
        SherpaOnnxOnlineStreamInputFinished(stream.get());
        if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor, stream.get()) != 1) return {};
        const float* raw = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor, stream.get());
        if (!raw) return notFinite;
        const std::vector<float> values(raw, raw + std::max(state.turnExtractor.dim, 0));
        SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(raw);
        return {true, embeddingFault(values)};
    } catch (...) {
        return notFinite;
    }
}

// Embeddings of a tone at the lengths the diarizer embeds, longest first: a window (or 2 s when
// that is longer), every tenth of a window (the slices the library's windows leave of a turn as
// they slide over it, the lengths runDiarization checks again), and halves of a tenth down to the
// shortest slice. A model whose values are not finite, have no direction or overflow in single
// precision at one of them would make the library's clustering split one voice into as many
// speakers as it has slices, with no error, and size its work for each window by them. What is
// wrong, or none. Slices the program embeds itself are checked at every call (embed_slice), and
// so are, after each diarization, the slices of its speakers (runDiarization).
std::optional<std::string> embeddingProblem(const EngineState& state) {
    const std::int32_t rate = state.sampleRate();
    if (rate <= 0) return "its embeddings are not finite";
    const std::size_t longest = std::max(state.windowSamples, static_cast<std::size_t>(rate) * 2);
    std::vector<float> probe(longest);
    for (std::size_t i = 0; i < probe.size(); ++i)
        probe[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate)) +
                   0.01f * static_cast<float>((i * 7919) % 13) / 13.0f;
    const std::size_t shortest = std::clamp<std::size_t>(state.shortestSlice, 1, longest);
    std::vector<std::size_t> lengths;
    const auto add = [&](std::size_t length) {
        if (length >= shortest && (lengths.empty() || length < lengths.back())) lengths.push_back(length);
    };
    add(longest);
    const std::size_t tenth = state.windowSamples / 10;
    for (std::size_t k = 10; k >= 1 && tenth > 0; --k) add(k * tenth);
    for (std::size_t length = tenth / 2; length > shortest; length /= 2) add(length);
    add(shortest);
    for (const std::size_t length : lengths) {
        const ProbeResult result = probeSlice(state, std::span<const float>(probe.data(), length));
        if (!result.ready) return std::nullopt;  // too short to say, and so is every shorter one
        if (result.problem) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(length) / rate);
            return *result.problem + ", on slices of " + seconds + " s";
        }
    }
    return std::nullopt;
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
    const ModelGeometry geometry = checkModel(args.segmentation, "segmentation model", true);
    checkModel(args.embedding, "embedding model", false);
    state.windowSamples = static_cast<std::size_t>(geometry.window);
    state.shortestSlice =
        static_cast<std::size_t>(std::min(geometry.window, geometry.frameShift * kFewestEmbeddedFrames));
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
    if (const auto problem = embeddingProblem(state)) {
        state.diarizer.reset();
        throw ChainError(kDiarizerFailed, {"embedding model " + args.embedding + ": " + *problem});
    }
    return state;
}

std::optional<DiarizationRun> runDiarization(EngineState& state, const SherpaOnnxFastClusteringConfig& clustering,
                                             const std::vector<float>& samples) {
    // Before the library sizes its work for the window by its clusters: a model whose embeddings
    // fail on this audio would make each slice the library embeds a speaker of its own, and that
    // work grows with their square (1.7 GB for five minutes of the test voices).
    for (const SampleRange& slice : loudestSlices(samples, state.shortestSlice, state.windowSamples))
        embed_slice(state, state.turnExtractor,
                    std::span<const float>(samples.data() + slice.first, slice.last - slice.first));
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
    const float rate = static_cast<float>(state.sampleRate());
    for (const SampleRange& slice :
         clusteredSlices(run.segments, rate, samples.size(), state.shortestSlice, state.windowSamples))
        embed_slice(state, state.turnExtractor,
                    std::span<const float>(samples.data() + slice.first, slice.last - slice.first));
    compactSpeakers(run);
    return run;
}

std::vector<SampleRange> clusteredSlices(const std::vector<Segment>& segments, float rate, std::size_t samples,
                                         std::size_t shortest, std::size_t window) {
    // Each segment's place among its speaker's, so that every speaker is checked before the
    // slices reach the budget.
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (place, segment)
    std::map<std::int32_t, std::size_t> seen;
    for (std::size_t i = 0; i < segments.size(); ++i) order.emplace_back(seen[segments[i].speaker]++, i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SampleRange> out;
    if (window < 10) return out;
    const std::size_t step = window / 10;
    shortest = std::max<std::size_t>(shortest, 1);
    std::size_t budget = samples;
    for (const auto& [place, index] : order) {
        const SampleRange span = sampleRange(segments[index].start, segments[index].end, rate, samples);
        std::size_t at = span.first;
        for (std::size_t k = 1; at < span.last; ++k) {
            const std::size_t length = std::min({k * step, window, span.last - at});
            if (length < shortest || length > budget) break;
            out.push_back({at, at + length});
            budget -= length;
            at += length;
        }
    }
    return out;
}

std::vector<SampleRange> loudestSlices(std::span<const float> samples, std::size_t shortest, std::size_t window) {
    std::vector<SampleRange> out;
    if (window < 10) return out;
    const std::size_t tenth = window / 10;
    std::vector<double> energy(samples.size() / tenth);  // of each tenth of a window
    for (std::size_t b = 0; b < energy.size(); ++b)
        for (std::size_t i = b * tenth; i < (b + 1) * tenth; ++i)
            energy[b] += static_cast<double>(samples[i]) * samples[i];
    for (std::size_t k = 1; k <= 10 && k <= energy.size(); ++k) {
        if (k * tenth < shortest) continue;
        double sum = 0;
        for (std::size_t b = 0; b < k; ++b) sum += energy[b];
        double best = sum;
        std::size_t first = 0;
        for (std::size_t b = k; b < energy.size(); ++b) {
            sum += energy[b] - energy[b - k];
            if (sum > best) best = sum, first = b + 1 - k;
        }
        if (best >= kQuietestSlice * kQuietestSlice * static_cast<double>(k * tenth))
            out.push_back({first * tenth, (first + k) * tenth});
    }
    return out;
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
