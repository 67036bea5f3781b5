#pragma once
// The batch pipeline's two speaker-embedding models (FBANK front end, then the weighted embedding
// model), the input shapes read from their descriptions, and the extraction of one embedding and
// PLDA features per local speaker of every window (OfflineEmbeddingExtraction.cpp).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/offline/SegmentationOutput.hpp"
#include "diarization/offline/TimedEmbedding.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
struct MLMultiArrayConstraint;
}  // namespace platform::coreml

namespace vocalith {

class AudioSampleSource;
class SegmentationChunkStream;

class OfflineEmbeddingExtractor {
public:
    // Throws OfflineDiarizationError::processingFailed (after an error line) when a model lacks
    // the inputs or outputs named below.
    OfflineEmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> fbankModel,
                              std::shared_ptr<const platform::coreml::MLModel> embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // One extraction fed a window at a time (models warmed up at its start): take() hands over
    // the embeddings of every window added so far, running their batches; finish() writes the
    // run's counts and timings once. The extractor and the source must outlive it.
    class Session {
    public:
        Session(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& audioSource);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        void add(const SegmentationChunk& chunk);
        std::vector<TimedEmbedding> take();
        void finish();

    private:
        std::unique_ptr<struct OfflineEmbeddingRun> run_;
    };

    // One embedding per kept (window, local speaker), in arrival order, consuming the stream to its end.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  SegmentationChunkStream& segmentationStream) const;
    // The same over samples in memory and a finished segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation) const;

    // The embedding of an arbitrary span (at most one window long, all frames weighted 1).
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    // Shape helpers over a declared constraint.
    static std::int64_t resolveElementCount(const platform::coreml::MLMultiArrayConstraint* constraint,
                                            std::int64_t fallback);
    static std::int64_t dimensionHint(const platform::coreml::MLMultiArrayConstraint* constraint);
    static platform::coreml::Shape sanitizedShape(const platform::coreml::MLMultiArrayConstraint* constraint,
                                                  const platform::coreml::Shape& fallback);
    static platform::coreml::Shape sanitizedShape(const platform::coreml::Shape& shape,
                                                  const platform::coreml::Shape& fallback);

    std::shared_ptr<const platform::coreml::MLModel> fbankModel;
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel;
    PLDATransform pldaTransform;
    OfflineDiarizerConfig config;
    std::string fbankInputName = "audio";
    std::string fbankOutputName = "fbank_features";
    std::string fbankFeatureName = "fbank_features";
    std::string weightInputName = "weights";
    platform::coreml::Shape fbankInputShape;
    platform::coreml::Shape weightInputShape;
    std::int64_t audioSampleCount = 0;
    std::int64_t weightFrameCount = 0;
    std::int64_t modelBatchLimit = 1;
    std::string embeddingOutputName = "embedding";

private:
    friend struct OfflineEmbeddingRun;

    platform::coreml::MLMultiArrayPtr prepareFbankInput(const float* chunk, std::int64_t length) const;
    platform::coreml::MLMultiArrayPtr runFbankModel(const platform::coreml::MLMultiArrayPtr& audioArray) const;
    std::vector<platform::coreml::MLMultiArrayPtr> runFbankBatch(
        const std::vector<platform::coreml::MLMultiArrayPtr>& audioArrays) const;
    platform::coreml::MLMultiArrayPtr prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<float> runEmbeddingModel(const platform::coreml::MLMultiArrayPtr& fbankFeatures,
                                         const platform::coreml::MLMultiArrayPtr& weightsArray) const;
    void performEmbeddingWarmup() const;
    std::int64_t windowSamples() const;

    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
};

}  // namespace vocalith
