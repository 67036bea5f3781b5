#pragma once
// A long recording clustered a piece at a time, so that an hour costs the same at its end as at
// its start. Each piece of at most `clustering.windowChunks` segmentation windows goes through the
// whole clustering on its own, within the requested speaker counts; each of its speakers is the
// known speaker nearest it within the clustering threshold (several of one piece may be one), else
// a new speaker; and its windows go into the recording's one timeline. At the end the joined
// speakers still within the threshold of one another are merged, closest first, and then down to
// the upper bound, and the timeline's runs become the segments. What it holds between pieces is
// the speakers and the runs: the result.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/OfflineReconstruction.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/offline/SegmentationOutput.hpp"
#include "diarization/offline/TimedEmbedding.hpp"
#include "diarization/online/TimedSpeakerSegment.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class OfflineWindowedDiarization {
public:
    struct Piece {
        std::int64_t firstChunk = 0;
        std::int64_t endChunk = 0;  // one past the last
    };
    // As few pieces of consecutive windows as hold at most `windowChunks` each, of equal sizes
    // (one more window in the first ones when they do not divide evenly).
    static std::vector<Piece> plan(std::int64_t chunkCount, std::int64_t windowChunks);

    // `frameLimit`: the recording's frame count when known beforehand (else taken from the windows).
    OfflineWindowedDiarization(OfflineDiarizerConfig config, PLDATransform plda,
                               OfflineReconstruction::SpanEmbedder spanEmbedder, double frameDuration,
                               std::int64_t localSpeakers, std::optional<std::int64_t> frameLimit, AppLogger logger);

    // The next piece: the offsets and weights of its windows, from `firstChunk` on and in order,
    // and the embeddings of those windows.
    void addPiece(std::int64_t firstChunk, std::span<const double> offsets, std::span<const FrameRows> weights,
                  std::vector<TimedEmbedding> embeddings);

    struct Outcome {
        std::vector<TimedSpeakerSegment> segments;
        std::map<std::string, std::vector<float>> speakerDatabase;
        // Kept only when the configuration exports or exposes them: every embedding, its final
        // cluster (-2 for none) and its best one (for the public chunk embeddings).
        std::vector<TimedEmbedding> embeddings;
        std::vector<std::int64_t> assignments;
        std::vector<std::int64_t> labels;
        std::int64_t speakerCount = 0;
    };
    // Throws OfflineDiarizationError::noSpeechDetected when no piece had an embedding.
    Outcome finish();

    double clusteringSeconds() const { return clusteringSeconds_; }

private:
    std::vector<std::int64_t> join(const std::vector<std::vector<double>>& centroids,
                                   const std::vector<std::int64_t>& counts);
    std::vector<std::int64_t> finalSpeakers();

    OfflineDiarizerConfig config_;
    PLDATransform plda_;
    AppLogger logger_;
    OfflineReconstruction reconstruction_;
    // The joined speakers: their centroids (read by the timeline), the sums and weights they are means of.
    std::vector<std::vector<double>> centroids_;
    std::vector<std::vector<double>> sums_;
    std::vector<double> weights_;
    OfflineReconstruction::Timeline timeline_;
    bool keepEmbeddings_;
    std::vector<TimedEmbedding> embeddings_;
    std::vector<std::int64_t> assignments_, labels_;
    std::int64_t trainingCount_ = 0;
    std::int64_t pieces_ = 0;
    double clusteringSeconds_ = 0;
};

}  // namespace vocalith
