#pragma once
// The batch pipeline's last stage: windows with their local speakers mapped to clusters become the
// file's timeline of speaker segments (speaker count per frame, runs per cluster, merges of close
// segments, minimum durations, optional exclusivity), and the speaker database.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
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

    // One run of frames a cluster holds, before merging.
    struct Run {
        std::int64_t cluster = 0;
        float start = 0;
        float end = 0;
        float score = 0;
    };

    // The frames of a recording, window by window. A frame is decided (speaker count, clusters,
    // zero-vote runs, the runs it ends or extends) once no later window can reach it, which holds
    // for windows given in the order of their offsets: then only one window's frames are kept,
    // however long the recording. The centroids are read when frames are decided, so they may
    // grow between windows.
    class Timeline {
    public:
        // `frameLimit`: the recording's frame count when known beforehand (else taken from the
        // windows at the end); `ordered`: windows come in the order of their offsets.
        Timeline(const OfflineReconstruction& owner, double frameDuration, std::int64_t localSpeakers,
                 const std::vector<std::vector<double>>& centroids, SpanEmbedder spanEmbedder,
                 std::optional<std::int64_t> frameLimit, bool ordered);

        // clusters[k]: the cluster of local speaker k, anything outside the centroids for none.
        void addWindow(double offset, const FrameRows& weights, std::span<const std::int64_t> clusters);
        // Decides the frames left and returns every run in the order the runs ended.
        std::vector<Run> finish();

    private:
        struct Cell {
            std::vector<double> sums, counts;
            double weightTotal = 0, frameCount = 0;
        };
        std::int64_t frameOf(double seconds) const;
        Cell& cellAt(std::int64_t frame);
        void decideBefore(std::int64_t frame);
        void decide(std::int64_t frame, const Cell& cell);
        struct Open {
            double start, end, scoreSum;
            std::int64_t frameCount;
        };
        void closeZeroVoteRun();
        void close(std::int64_t cluster, const Open& run, double endTime);
        void cut(std::int64_t frame, const std::vector<std::int64_t>& clusters, const std::vector<double>& activation);

        const OfflineReconstruction& owner_;
        double fd_;
        std::int64_t localSpeakers_;
        const std::vector<std::vector<double>>& centroids_;
        SpanEmbedder spanEmbedder_;
        std::optional<std::int64_t> frameLimit_;
        bool ordered_;
        double total_ = 0;  // end of the latest window, seconds
        std::deque<Cell> pending_;
        std::int64_t first_ = 0;  // frame of pending_.front()
        std::map<std::int64_t, std::int64_t> histogram_;
        std::int64_t zeroVoteStart_ = 0, zeroVoteEnd_ = 0;  // an open zero-vote run when end > start
        std::map<std::int64_t, Open> open_;
        std::vector<Run> runs_;
        std::vector<double> strongest_;
    };

    // The runs as segments labelled by `label`, merged and sanitized, each carrying `embedding`
    // of its cluster.
    std::vector<TimedSpeakerSegment> segmentsOf(const std::vector<Run>& runs,
                                                const std::function<std::string(std::int64_t)>& label,
                                                const std::function<std::vector<float>(std::int64_t)>& embedding) const;

    std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) const;

    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig config;
    AppLogger logger;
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
