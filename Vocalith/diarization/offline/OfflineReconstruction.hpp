#pragma once
// The batch pipeline's last stage: windows with their local speakers mapped to clusters become the
// file's timeline of speaker segments (speaker count per frame, runs per cluster, merges of close
// segments, minimum durations, optional exclusivity), and the speaker database.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/SegmentationOutput.hpp"
#include "diarization/online/TimedSpeakerSegment.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class OfflineReconstruction {
public:
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"))
        : config(std::move(config)), logger(std::move(logger)) {}

    // hardClusters[window][local speaker]: a cluster index, or anything outside [0, K) for none.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) const;

    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig config;
    AppLogger logger;

private:
    struct FrameActivity;
    std::vector<std::int64_t> speakerCounts(const FrameActivity& activity, std::int64_t cap) const;
    void reembedZeroVoteRuns(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs, double frameDuration,
                             const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder,
                             std::vector<std::vector<std::int64_t>>& perFrame) const;
};

namespace ZeroVoteReembedder {

struct Assignment {
    std::int64_t cluster = 0;
    std::vector<double> similarities;
};

// Half-open frame ranges where exactly one speaker talks but no cluster has any activation.
std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                                              const std::vector<std::vector<double>>& activationSums,
                                                              double frameDuration, double minDurationSeconds);

std::optional<Assignment> assignment(const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

}  // namespace vocalith
