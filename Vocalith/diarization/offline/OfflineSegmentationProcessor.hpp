#pragma once
// The batch pipeline's first stage: overlapping windows through the powerset segmentation model
// in batches of up to 32, each window decoded into the activity of three local speakers and handed
// to a handler as soon as it is decoded.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/SegmentationOutput.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class AudioSampleSource;

enum class SegmentationChunkContinuation { continue_, stop };

// Which per-window rows a segmentation's output keeps; each chunk handed to the handler still
// carries all of its own.
enum class SegmentationRows { all, speakerWeights, none };

class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    // Class index -> local speakers active in the frame.
    static const std::array<std::vector<int>, 8>& powerset();

    OfflineSegmentationProcessor();

    // Segments the whole source. The handler is called on the calling thread once per window, in
    // order, until it answers stop; the segmentation still runs to the end of the file.
    // `rows` below `all` leaves the output's logProbs empty, which no later stage reads and which
    // over a long file are the bulk of what it would keep; `none` keeps no rows at all, for a
    // caller that takes each window's weights from the handler.
    // Throws noSpeechDetected for an empty source, processingFailed for unusable model output,
    // CancellationError, and the model's own errors.
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::coreml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               SegmentationRows rows = SegmentationRows::all) const;

private:
    void performWarmup(const platform::coreml::MLModel& model, std::int64_t windowSamples) const;

    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
};

}  // namespace vocalith
