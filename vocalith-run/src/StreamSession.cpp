#include "StreamSession.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

void cancelTask(const SessionTask& task) {
    if (task) task->cancel();
}

StreamSession::StreamSession(std::uint32_t sid, std::shared_ptr<vocalith::AsrManager> asrManager,
                             std::shared_ptr<EouStreamRecognizer> eouManager, bool vadEnabled, std::string eouFolder,
                             std::int64_t eouGeneration, std::shared_ptr<StreamEvents> events)
    : sid_(sid),
      asrManager_(std::move(asrManager)),
      eouManager_(std::move(eouManager)),
      vadEnabled_(vadEnabled),
      eouFolder_(std::move(eouFolder)),
      eouGeneration_(eouGeneration),
      events_(events ? std::move(events) : std::make_shared<StreamEvents>(tavro::stdoutWriter())),
      vadState_(vocalith::VadStreamState::initial()) {}

StreamSession::~StreamSession() {
    // The tasks are asked to stop; their threads belong to the daemon's task group.
    std::lock_guard lock(mutex_);
    cancelTask(previewTask_);
    for (const auto& task : pendingRectifyTasks_) cancelTask(task);
}

std::size_t StreamSession::appendSamples(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    utteranceSamples_.insert(utteranceSamples_.end(), samples.begin(), samples.end());
    streamSampleClock_ += static_cast<std::int64_t>(samples.size());
    return utteranceSamples_.size();
}

std::int64_t StreamSession::getStreamSampleClock() const {
    std::lock_guard lock(mutex_);
    return streamSampleClock_;
}

std::int64_t StreamSession::getUtteranceStartSamples() const {
    std::lock_guard lock(mutex_);
    return utteranceStartSamples_;
}

std::size_t StreamSession::getUtteranceSampleCount() const {
    std::lock_guard lock(mutex_);
    return utteranceSamples_.size();
}

std::int64_t StreamSession::getEmittedSegmentOrdinal() const {
    std::lock_guard lock(mutex_);
    return emittedSegmentOrdinal_;
}

bool StreamSession::isRectifyInFlight() const {
    std::lock_guard lock(mutex_);
    return rectifyInFlightForUtterance_;
}

bool StreamSession::isPreviewInFlight() const {
    std::lock_guard lock(mutex_);
    return previewInFlight_;
}

vocalith::VadStreamState StreamSession::getVadState() const {
    std::lock_guard lock(mutex_);
    return vadState_;
}

void StreamSession::setVadState(const vocalith::VadStreamState& state) {
    std::lock_guard lock(mutex_);
    vadState_ = state;
}

std::vector<VadProbability> StreamSession::getVadProbHistory() const {
    std::lock_guard lock(mutex_);
    return vadProbHistory_;
}

std::optional<RectifySnapshot> StreamSession::tryClaimRectify(std::int64_t minSamples) {
    std::lock_guard lock(mutex_);
    if (rectifyInFlightForUtterance_ || static_cast<std::int64_t>(utteranceSamples_.size()) < minSamples) {
        return std::nullopt;
    }
    RectifySnapshot snapshot;
    snapshot.startSamples = utteranceStartSamples_;
    snapshot.endSamples = streamSampleClock_;
    rectifyInFlightForUtterance_ = true;
    snapshot.samples = std::move(utteranceSamples_);
    utteranceSamples_.clear();
    utteranceStartSamples_ = streamSampleClock_;
    snapshot.ordinal = ++emittedSegmentOrdinal_;
    snapshot.asrManager = asrManager_;
    return snapshot;
}

std::optional<RectifySnapshot> StreamSession::tryClaimRectifyAtSplit(std::int64_t splitIndex, std::int64_t minSamples) {
    std::lock_guard lock(mutex_);
    if (rectifyInFlightForUtterance_) return std::nullopt;
    const std::int64_t cut = std::max(std::min(streamSampleClock_, splitIndex), utteranceStartSamples_);
    const std::int64_t claimed = cut - utteranceStartSamples_;
    if (claimed < minSamples) return std::nullopt;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(claimed, static_cast<std::int64_t>(utteranceSamples_.size())));

    RectifySnapshot snapshot;
    snapshot.samples.assign(utteranceSamples_.begin(), utteranceSamples_.begin() + static_cast<std::ptrdiff_t>(n));
    utteranceSamples_.erase(utteranceSamples_.begin(), utteranceSamples_.begin() + static_cast<std::ptrdiff_t>(n));
    rectifyInFlightForUtterance_ = true;
    snapshot.startSamples = utteranceStartSamples_;
    snapshot.endSamples = cut;
    utteranceStartSamples_ = cut;
    snapshot.ordinal = ++emittedSegmentOrdinal_;
    std::erase_if(vadProbHistory_, [cut](const VadProbability& p) { return p.sampleIndex < cut; });
    snapshot.asrManager = asrManager_;
    return snapshot;
}

void StreamSession::clearRectifyInFlight() {
    std::lock_guard lock(mutex_);
    rectifyInFlightForUtterance_ = false;
}

void StreamSession::attachRectifyTask(SessionTask task) {
    std::lock_guard lock(mutex_);
    pendingRectifyTasks_.push_back(std::move(task));
}

std::size_t StreamSession::pendingRectifyTaskCount() const {
    std::lock_guard lock(mutex_);
    return pendingRectifyTasks_.size();
}

std::optional<std::vector<float>> StreamSession::tryClaimPreview(std::int64_t minSamples) {
    std::lock_guard lock(mutex_);
    if (rectifyInFlightForUtterance_ || previewInFlight_ ||
        static_cast<std::int64_t>(utteranceSamples_.size()) < minSamples) {
        return std::nullopt;
    }
    previewInFlight_ = true;
    return utteranceSamples_;
}

void StreamSession::clearPreviewInFlight() {
    std::lock_guard lock(mutex_);
    previewInFlight_ = false;
}

void StreamSession::setPreviewTask(SessionTask task) {
    SessionTask old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(previewTask_, std::move(task));
    }
    cancelTask(old);
}

void StreamSession::cancelPreviewTask() {
    SessionTask old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(previewTask_, nullptr);
    }
    cancelTask(old);
}

bool StreamSession::hasPreviewTask() const {
    std::lock_guard lock(mutex_);
    return previewTask_ != nullptr;
}

void StreamSession::recordVadProbability(std::int64_t sampleIndex, float probability, std::int64_t windowSpanSamples) {
    std::lock_guard lock(mutex_);
    vadProbHistory_.push_back({sampleIndex, probability});
    const std::int64_t oldest = sampleIndex - windowSpanSamples;
    auto firstKept = vadProbHistory_.begin();
    while (firstKept != vadProbHistory_.end() && firstKept->sampleIndex < oldest) ++firstKept;
    vadProbHistory_.erase(vadProbHistory_.begin(), firstKept);
}

std::int64_t StreamSession::pickSplitSampleIndex(std::int64_t minPrefixSamples, std::int64_t minSuffixSamples) const {
    std::lock_guard lock(mutex_);
    const std::int64_t low = utteranceStartSamples_ + minPrefixSamples;
    const std::int64_t high = streamSampleClock_ - minSuffixSamples;
    if (low >= high) return streamSampleClock_;
    float best = std::numeric_limits<float>::infinity();
    std::optional<std::int64_t> bestIndex;
    for (const auto& entry : vadProbHistory_) {
        if (entry.sampleIndex < low || entry.sampleIndex > high) continue;
        if (!std::isfinite(entry.probability)) continue;
        if (entry.probability < best) {
            best = entry.probability;
            bestIndex = entry.sampleIndex;
        }
    }
    return bestIndex.value_or(streamSampleClock_);
}

StreamSession::EndSnapshot StreamSession::snapshotForEnd(std::int64_t minSamples) {
    std::lock_guard lock(mutex_);
    EndSnapshot end;
    if (!rectifyInFlightForUtterance_ && static_cast<std::int64_t>(utteranceSamples_.size()) >= minSamples) {
        RectifySnapshot snapshot;
        snapshot.ordinal = ++emittedSegmentOrdinal_;
        snapshot.samples = std::move(utteranceSamples_);
        utteranceSamples_.clear();
        snapshot.startSamples = utteranceStartSamples_;
        snapshot.endSamples = streamSampleClock_;
        snapshot.asrManager = asrManager_;
        utteranceStartSamples_ = streamSampleClock_;
        end.snapshot = std::move(snapshot);
    }
    end.pendingTasks = std::exchange(pendingRectifyTasks_, {});
    end.eouManager = eouManager_;
    return end;
}

}  // namespace vocalith_run
