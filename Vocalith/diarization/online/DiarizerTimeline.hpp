#pragma once
// Turns per-frame speaker predictions into speaker segments incrementally: finalized frames never
// change again, tentative frames are replaced by the next chunk. One speaker record per slot; the
// timeline's lock is taken before any speaker's.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "diarization/online/DiarizerSpeaker.hpp"
#include "diarization/online/DiarizerTimelineConfig.hpp"
#include "diarization/online/DiarizerTimelineUpdate.hpp"

namespace vocalith {

class DiarizerTimeline {
public:
    struct SegmentScratch {
        bool speaking = false;
        bool hasSegment = false;
        std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
        std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;
    };
    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };
    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };
    using SpeakerPtr = std::shared_ptr<DiarizerSpeaker>;

    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // Rebuilt from whole prediction arrays; throws DiarizerTimelineError.
    DiarizerTimeline(const std::vector<float>& finalizedPredictions, const std::vector<float>& tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    static std::unique_ptr<DiarizerTimeline> fromAllPredictions(const std::vector<float>& predictions,
                                                                DiarizerTimelineConfig config, bool isComplete);
    virtual ~DiarizerTimeline() = default;
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    std::map<std::int64_t, SpeakerPtr> speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;
    std::int64_t speakerCapacity() const { return config_.numSpeakers; }
    const DiarizerTimelineConfig& config() const { return config_; }

    DiarizerTimelineUpdate addPredictions(const std::vector<float>& finalizedPredictions,
                                          const std::vector<float>& tentativePredictions);
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    void finalize();
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
    void reset(bool keepingSpeakers);
    DiarizerTimelineUpdate rebuild(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, bool keepingSpeakers, bool isComplete);
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    SpeakerPtr upsertSpeaker(std::optional<std::string> name, std::optional<std::int64_t> atIndex = std::nullopt);
    SpeakerPtr upsertSpeaker(SpeakerPtr speaker, std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
    SpeakerPtr removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // Not a number outside the stored frames or speakers.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void verifyPredictionCounts(const std::vector<float>& finalized, const std::vector<float>& tentative) const;
    void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                        std::vector<DiarizerSegment>& emitted);
    void emit(std::int64_t column, const SegmentScratch& w, bool finalized, std::vector<DiarizerSegment>& out);
    void trimFinalizedStore();
    std::optional<std::int64_t> freeSlot(std::optional<std::int64_t> atIndex) const;
    // The value of `speaker` at `frame` in a store whose first row is `rowsBeforeCursor` frames
    // before `cursor`; not a number outside it.
    float storedValue(const std::vector<float>& store, std::int64_t speaker, std::int64_t frame, std::int64_t cursor,
                      std::int64_t rowsBeforeCursor) const;

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    std::map<std::int64_t, SpeakerPtr> speakers_;
    std::vector<float> finalized_;
    std::vector<float> tentative_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace vocalith
