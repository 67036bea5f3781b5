#include "diarization/online/DiarizerTimeline.hpp"

#include <cmath>

#include "diarization/online/DiarizerTimelineError.hpp"

namespace vocalith {
namespace {

std::int64_t frames(const std::vector<float>& v, std::int64_t n) { return n > 0 ? static_cast<std::int64_t>(v.size()) / n : 0; }

// Saturating sums: pads and frame numbers from callers may be extreme.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(config), scratches_(static_cast<std::size_t>(std::max<std::int64_t>(config.numSpeakers, 0))) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(config),
      finalized_(snapshot.finalizedPredictions),
      tentative_(snapshot.tentativePredictions),
      finalizedCursorFrame_(snapshot.numFinalizedFrames),
      scratches_(snapshot.scratches) {
    // A snapshot of another speaker count must not leave scratches short of the columns.
    scratches_.resize(static_cast<std::size_t>(std::max<std::int64_t>(config.numSpeakers, 0)));
    if (config_.storeSegments)
        for (const auto& [slot, s] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(s);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& c) : DiarizerTimeline(c.snapshot, c.config) {}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(config) {
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

std::unique_ptr<DiarizerTimeline> DiarizerTimeline::fromAllPredictions(const std::vector<float>& predictions,
                                                                       DiarizerTimelineConfig config, bool isComplete) {
    return std::make_unique<DiarizerTimeline>(predictions, std::vector<float>{}, config, isComplete);
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard l(lock_);
    return finalized_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard l(lock_);
    return tentative_;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard l(lock_);
    return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard l(lock_);
    return frames(tentative_, config_.numSpeakers);
}
std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard l(lock_);
    return finalizedCursorFrame_ + frames(tentative_, config_.numSpeakers);
}
std::map<std::int64_t, DiarizerTimeline::SpeakerPtr> DiarizerTimeline::speakers() const {
    std::lock_guard l(lock_);
    return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
    std::lock_guard l(lock_);
    for (const auto& [slot, s] : speakers_)
        if (s->hasSegments()) return true;
    return false;
}
float DiarizerTimeline::finalizedDuration() const {
    return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}
float DiarizerTimeline::tentativeDuration() const {
    return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}
float DiarizerTimeline::duration() const { return static_cast<float>(numFrames()) * config_.frameDurationSeconds; }

void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& f, const std::vector<float>& t) const {
    const std::int64_t n = config_.numSpeakers;
    const auto fc = static_cast<std::int64_t>(f.size()), tc = static_cast<std::int64_t>(t.size());
    if (n <= 0 ? fc != 0 : fc % n != 0)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedFinalizedPredictions, fc, n);
    if (n <= 0 ? tc != 0 : tc % n != 0)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedTentativePredictions, tc, n);
}

void DiarizerTimeline::emit(std::int64_t s, const SegmentScratch& w, bool finalized, std::vector<DiarizerSegment>& out) {
    const float activity = w.activeFrameCount >= 1 ? w.activitySum / static_cast<float>(w.activeFrameCount) : 0.0f;
    DiarizerSegment segment(s, w.startFrame, w.endFrame, finalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[s];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(s);
        if (finalized)
            speaker->appendFinalized(segment);
        else
            speaker->appendTentative(segment);
    }
    out.push_back(std::move(segment));
}

void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                                      std::vector<DiarizerSegment>& emitted) {
    if (predictions.empty() && !addTrailingTentative) return;
    const std::int64_t speakers = config_.numSpeakers;
    if (speakers <= 0) return;
    const std::int64_t frameCount = frames(predictions, speakers);
    const std::int64_t base = finalizedCursorFrame_;
    const std::int64_t chunkEnd = add(base, frameCount);
    const std::int64_t minRun = add(add(config_.onsetPadFrames, config_.offsetPadFrames), config_.minFramesOn);
    const std::int64_t closeBefore =
        add(chunkEnd, -add(add(config_.minFramesOff, config_.onsetPadFrames), config_.offsetPadFrames));
    for (std::int64_t speaker = 0; speaker < speakers; ++speaker) {
        SegmentScratch scratch = scratches_[speaker];
        for (std::int64_t i = 0; i < frameCount; ++i) {
            const std::int64_t frame = base + i;
            const float probability = predictions[i * speakers + speaker];
            if (scratch.speaking) {
                if (probability >= config_.offsetThreshold) {
                    scratch.unmergedActivitySum += evaluateActivity(config_.activityType, probability);
                    scratch.unmergedActiveFrameCount += 1;
                } else {
                    scratch.speaking = false;
                    const std::int64_t runEnd = add(frame, config_.offsetPadFrames);
                    if (runEnd >= add(scratch.unmergedStartFrame, minRun)) {
                        scratch.activeFrameCount += scratch.unmergedActiveFrameCount;
                        scratch.activitySum += scratch.unmergedActivitySum;
                        scratch.endFrame = runEnd;
                        scratch.hasSegment = true;
                    } else {
                        scratch.hasSegment = add(scratch.startFrame, minRun) <= scratch.endFrame;
                    }
                }
            } else if (probability > config_.onsetThreshold) {
                scratch.unmergedStartFrame = add(frame, -config_.onsetPadFrames);
                scratch.unmergedActivitySum = evaluateActivity(config_.activityType, probability);
                scratch.unmergedActiveFrameCount = 1;
                if (scratch.hasSegment && add(scratch.endFrame, config_.minFramesOff) < scratch.unmergedStartFrame) {
                    emit(speaker, scratch, isFinalized, emitted);
                    scratch.activitySum = 0;
                    scratch.activeFrameCount = 0;
                    scratch.startFrame = scratch.unmergedStartFrame;
                } else if (!scratch.hasSegment) {
                    scratch.startFrame = scratch.unmergedStartFrame;
                }
                scratch.hasSegment = false;
                scratch.speaking = true;
            }
        }
        if (scratch.hasSegment) {
            if (!isFinalized) {
                emit(speaker, scratch, false, emitted);
            } else if (scratch.endFrame < closeBefore) {
                emit(speaker, scratch, true, emitted);
                scratch.hasSegment = false;
                scratch.activitySum = 0;
                scratch.activeFrameCount = 0;
            }
        }
        if (isFinalized) scratches_[speaker] = scratch;
        if (!isFinalized && addTrailingTentative && scratch.speaking) {
            const std::int64_t openEnd = add(chunkEnd, config_.offsetPadFrames);
            if (openEnd >= add(scratch.startFrame, minRun)) {
                if (add(scratch.unmergedStartFrame, minRun) <= openEnd) {
                    scratch.activeFrameCount += scratch.unmergedActiveFrameCount;
                    scratch.activitySum += scratch.unmergedActivitySum;
                    scratch.endFrame = openEnd;
                }
                emit(speaker, scratch, false, emitted);
            }
        }
    }
}

void DiarizerTimeline::trimFinalizedStore() {
    if (!config_.maxStoredFrames) return;
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(0, *config_.maxStoredFrames) *
                                               std::max<std::int64_t>(config_.numSpeakers, 0));
    if (finalized_.size() > keep) finalized_.erase(finalized_.begin(), finalized_.end() - static_cast<long>(keep));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
    if (!config_.maxStoredFrames || *config_.maxStoredFrames > 0) {
        finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
        trimFinalizedStore();
    }
    tentative_ = chunk.tentativePredictions;
    for (auto& [slot, s] : speakers_) s->clearTentative(true);
    DiarizerTimelineUpdate update;
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments);
    finalizedCursorFrame_ = add(finalizedCursorFrame_, chunk.finalizedFrameCount);
    updateSegments(chunk.tentativePredictions, false, true, update.tentativeSegments);
    update.chunkResult = chunk;
    return update;
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(const std::vector<float>& f, const std::vector<float>& t) {
    std::lock_guard l(lock_);
    DiarizerChunkResult chunk;
    chunk.startFrame = finalizedCursorFrame_;
    chunk.finalizedPredictions = f;
    chunk.finalizedFrameCount = frames(f, config_.numSpeakers);
    chunk.tentativePredictions = t;
    chunk.tentativeFrameCount = frames(t, config_.numSpeakers);
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard l(lock_);
    return addChunkUnlocked(chunk);
}

void DiarizerTimeline::finalizeUnlocked() {
    finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    finalizedCursorFrame_ = add(finalizedCursorFrame_, frames(tentative_, config_.numSpeakers));
    tentative_.clear();
    for (auto& [slot, s] : speakers_) s->finalize();
    trimFinalizedStore();
}

void DiarizerTimeline::finalize() {
    std::lock_guard l(lock_);
    finalizeUnlocked();
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    finalized_.clear();
    tentative_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(std::max<std::int64_t>(config_.numSpeakers, 0)), SegmentScratch{});
    if (!keepingSpeakers) {
        speakers_.clear();
    } else {
        for (auto& [slot, s] : speakers_) s->reset();
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard l(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
    std::lock_guard l(lock_);
    for (auto it = speakers_.begin(); it != speakers_.end();) it = keep(*it->second) ? std::next(it) : speakers_.erase(it);
    resetUnlocked(true);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& f, const std::vector<float>& t,
                                                 bool keepingSpeakers, bool isComplete) {
    std::lock_guard l(lock_);
    verifyPredictionCounts(f, t);
    resetUnlocked(keepingSpeakers);
    finalized_ = f;
    tentative_ = t;
    DiarizerTimelineUpdate update;
    updateSegments(f, true, false, update.finalizedSegments);
    finalizedCursorFrame_ = frames(f, config_.numSpeakers);
    updateSegments(t, false, true, update.tentativeSegments);
    if (isComplete)
        finalizeUnlocked();
    else
        trimFinalizedStore();
    update.chunkResult = DiarizerChunkResult{0, f, frames(f, config_.numSpeakers), t, frames(t, config_.numSpeakers)};
    return update;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard l(lock_);
    finalized_ = snapshot.finalizedPredictions;
    tentative_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    scratches_.resize(static_cast<std::size_t>(std::max<std::int64_t>(config_.numSpeakers, 0)));
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        auto found = snapshot.speakers.find(it->first);
        if (found != snapshot.speakers.end()) {
            it->second->rollback(found->second, keepingSpeakers);
            ++it;
        } else if (!keepingSpeakers) {
            it = speakers_.erase(it);
        } else {
            ++it;
        }
    }
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard l(lock_);
    Snapshot s;
    for (const auto& [slot, speaker] : speakers_) s.speakers[slot] = speaker->takeSnapshot();
    s.finalizedPredictions = finalized_;
    s.tentativePredictions = tentative_;
    s.numFinalizedFrames = finalizedCursorFrame_;
    s.scratches = scratches_;
    return s;
}

std::optional<std::int64_t> DiarizerTimeline::freeSlot(std::optional<std::int64_t> atIndex) const {
    if (atIndex) {
        if (*atIndex < 0 || *atIndex >= config_.numSpeakers) return std::nullopt;
        return atIndex;
    }
    for (std::int64_t s = 0; s < config_.numSpeakers; ++s)
        if (!speakers_.count(s)) return s;
    return std::nullopt;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::upsertSpeaker(std::optional<std::string> name, std::optional<std::int64_t> atIndex) {
    std::lock_guard l(lock_);
    const auto slot = freeSlot(atIndex);
    if (!slot) return nullptr;
    auto& speaker = speakers_[*slot];
    if (speaker) {
        speaker->setName(std::move(name));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(*slot, std::move(name));
    }
    return speaker;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::upsertSpeaker(SpeakerPtr speaker, std::optional<std::int64_t> atIndex,
                                                             bool transferCurrentSegment) {
    std::lock_guard l(lock_);
    const auto slot = freeSlot(atIndex);
    if (!slot || !speaker) return nullptr;
    auto& scratch = scratches_[*slot];
    if (!transferCurrentSegment) {
        scratch = SegmentScratch{};
    } else if (scratch.speaking) {
        auto old = speakers_.find(*slot);
        if (old != speakers_.end() && old->second != speaker) {
            const std::int64_t since = scratch.startFrame;
            if (auto moved = old->second->popLastIf([&](const DiarizerSegment& s) { return s.startFrame >= since; }))
                speaker->append(*moved);
        }
    }
    speakers_[*slot] = speaker;
    speaker->setIndex(*slot);
    return speaker;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    std::lock_guard l(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    if (clearCurrentSegment) scratches_[atIndex] = SegmentScratch{};
    auto it = speakers_.find(atIndex);
    if (it == speakers_.end()) return nullptr;
    auto speaker = it->second;
    speakers_.erase(it);
    return speaker;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard l(lock_);
    // The store holds the last rows before the cursor (fewer once trimmed).
    return storedValue(finalized_, speaker, frame, finalizedCursorFrame_, frames(finalized_, config_.numSpeakers));
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard l(lock_);
    return storedValue(tentative_, speaker, frame, finalizedCursorFrame_, 0);
}

float DiarizerTimeline::storedValue(const std::vector<float>& store, std::int64_t speaker, std::int64_t frame,
                                    std::int64_t cursor, std::int64_t rowsBeforeCursor) const {
    // Whole rows only: a store restored from a timeline of another speaker count may end mid-row,
    // and frame numbers (the caller's and a restored cursor) may be anywhere in the 64-bit range.
    const std::int64_t n = config_.numSpeakers;
    std::int64_t row;
    if (n < 1 || speaker < 0 || speaker >= n || __builtin_sub_overflow(frame, cursor, &row) ||
        __builtin_add_overflow(row, rowsBeforeCursor, &row) || row < 0 || row >= frames(store, n))
        return std::nanf("");
    return store[static_cast<std::size_t>(row * n + speaker)];
}

}  // namespace vocalith
