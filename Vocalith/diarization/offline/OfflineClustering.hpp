#pragma once
// The batch pipeline's clustering of a set of timed embeddings: the finite ones clustered
// agglomeratively, refined by VBx within speaker-count bounds, then every embedding assigned to
// a centroid (distinct within a window). A whole recording is one such set; a long one is
// clustered a piece at a time (OfflineWindowedDiarization).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/SegmentationOutput.hpp"
#include "diarization/offline/TimedEmbedding.hpp"
#include "diarization/online/ChunkEmbedding.hpp"
#include "diarization/online/SpeakerCountConstraints.hpp"
#include "diarization/online/TimedSpeakerSegment.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class PLDATransform;

namespace OfflineClustering {

using Rows = std::vector<std::vector<double>>;

struct Clusters {
    Rows features;                          // every embedding, widened
    Rows centroids;                         // K rows in the embedding space
    std::vector<std::int64_t> assignments;  // the cluster of every embedding; -2 for none
};

// Logs "Clustering will use L/N embeddings (NaN filtered)" first. `timed` must not be empty.
Clusters cluster(const std::vector<TimedEmbedding>& timed, const PLDATransform& plda,
                 const OfflineDiarizerConfig& config, const AppLogger& logger);

// The requested speaker counts over `trainingCount` embeddings; none when the configuration sets none.
std::optional<SpeakerCountConstraints> constraintsOf(const OfflineDiarizerConfig& config, std::int64_t trainingCount);

// The vector scaled to unit length; one without length as it is.
std::vector<double> unit(const std::vector<double>& v);

// The finite embeddings, or all of them when none is.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed);

// Per embedding, the centroid of highest cosine (ties to the lowest; 0 without centroids).
std::vector<std::int64_t> assignEmbeddings(const Rows& features, const Rows& centroids);

// [window][local speaker] -> cluster, -2 where no embedding gave one.
std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timed,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount);

// Speaker ids "S" + label + 1; empty (after a warning) when the counts differ.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<std::int64_t>& labels,
                                                       const AppLogger& logger);

// The assignments with every embedding left without a cluster given its best one, for the
// public chunk embeddings.
std::vector<std::int64_t> labelsForChunkEmbeddings(const Clusters& clusters);

// The speaker ids "S1" to "Sn" without gaps, n the number the segments use, in the order of their
// numbers: a cluster whose segments were all too short leaves none. Ids only the chunk embeddings
// use come after, in the same order; the database follows the segments.
void compactSpeakerIds(std::vector<TimedSpeakerSegment>& segments, std::map<std::string, std::vector<float>>& database,
                       std::vector<ChunkEmbedding>* chunkEmbeddings);

// "Clustering completed in ..." with the assignment histogram.
void logAssignments(const std::vector<std::int64_t>& assignments, std::int64_t centroidCount, double seconds,
                    const AppLogger& logger);

}  // namespace OfflineClustering

}  // namespace vocalith
