#include "RollingSession.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Log.hpp"
#include "asr/AsrManager.hpp"
#include "asr/TdtDecoderState.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

using nlohmann::json;

namespace {

std::int64_t ms(std::int64_t samples) { return samples * 1000 / 16000; }

}  // namespace

RollingSession::RollingSession(std::uint32_t sid, std::shared_ptr<vocalith::AsrManager> asrManager,
                               std::shared_ptr<StreamEvents> events, Transcriber transcriber)
    : sid_(sid),
      asrManager_(std::move(asrManager)),
      events_(events ? std::move(events) : std::make_shared<StreamEvents>(tavro::stdoutWriter())),
      transcriber_(std::move(transcriber)) {}

std::vector<vocalith::TokenTiming> RollingSession::transcribe(const std::vector<float>& window) const {
    if (transcriber_) return transcriber_(window);
    if (!asrManager_) throw std::runtime_error("no batch recognizer");
    auto state = vocalith::TdtDecoderState::make(2);
    auto result = asrManager_->transcribe(window, state);
    return result.tokenTimings.value_or(std::vector<vocalith::TokenTiming>{});
}

void RollingSession::append(const std::vector<float>& samples) {
    std::int64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
        clock_ += static_cast<std::int64_t>(samples.size());
        for (float s : samples) newSumSq_ += s * s;
        newCount_ += static_cast<std::int64_t>(samples.size());
        if (static_cast<std::int64_t>(buffer_.size()) > kMaxBuffer) {
            // Decoding fell behind: all but the newest window is given up.
            dropped = static_cast<std::int64_t>(buffer_.size()) - kMaxWindow;
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
            bufferStart_ += dropped;
            commitCut_ = std::max(commitCut_, bufferStart_);
            prevWords_.reset();
            droppedSamples_ += dropped;
        }
    }
    if (dropped > 0) {
        logErr("rolling stream=" + std::to_string(sid_) + ": decodes stalled, dropped " + std::to_string(dropped / 16) +
               " ms of audio");
    }
}

std::optional<RollingSession::Snapshot> RollingSession::snapshot(bool force) {
    std::lock_guard lock(mutex_);
    const std::int64_t open = clock_ - commitCut_;
    if (force) {
        if (open <= 0) return std::nullopt;
    } else {
        if (ended_ || open < kMinOpen || clock_ - lastDecodedClock_ < kMinNewAudio) return std::nullopt;
        bool quiet = true;
        if (newCount_ > 0) {
            const float rms = std::sqrt(newSumSq_ / static_cast<float>(newCount_));
            quiet = rms < kQuietRms;
        }
        newSumSq_ = 0;
        newCount_ = 0;
        if (quiet) {
            ++quietTicks_;
            if (quietTicks_ >= kQuietTicks && open < kQuietOpenLimit) return std::nullopt;
        } else {
            quietTicks_ = 0;
        }
    }
    if (static_cast<std::int64_t>(buffer_.size()) < kMinWindow) return std::nullopt;
    const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), kMaxWindow);
    Snapshot snap;
    snap.samples.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    snap.bufferStart = bufferStart_;
    snap.commitCut = commitCut_;
    snap.decodedEnd = bufferStart_ + length;
    lastDecodedClock_ = snap.decodedEnd;
    return snap;
}

void RollingSession::addDroppedLocked(json& event) {
    if (droppedSamples_ <= 0) return;
    event["droppedMs"] = droppedSamples_ / 16;
    droppedSamples_ = 0;
}

bool RollingSession::apply(const RollingDecision& decision, std::int64_t snapshotCommitCut, bool final) {
    std::lock_guard lock(mutex_);
    if (commitCut_ != snapshotCommitCut) return false;  // an overflow trimmed the buffer since
    json event{{"type", "rolling"}, {"streamId", sid_}};
    bool committed = false;
    if (decision.cut && *decision.cut > commitCut_) {
        commitCut_ = std::min(clock_, *decision.cut);
        const std::int64_t keepFrom = std::max(bufferStart_, commitCut_ - kLeftContext);
        const std::int64_t drop = std::min(keepFrom - bufferStart_, static_cast<std::int64_t>(buffer_.size()));
        if (drop > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
            bufferStart_ += drop;
        }
        const std::string text = rollingText(decision.commit);
        if (!text.empty() && !decision.commit.empty()) {
            event["commit"] = json{{"text", text},
                                   {"startMs", ms(decision.commit.front().start)},
                                   {"endMs", ms(decision.commit.back().end)},
                                   {"cutMs", ms(commitCut_)}};
            committed = true;
        }
    }
    prevWords_ = decision.tentative;
    const std::string tentative = rollingText(decision.tentative);
    if (final) event["final"] = true;
    const bool dropped = droppedSamples_ > 0;
    if (!committed && !final && !dropped && tentative == lastTentative_) return false;
    addDroppedLocked(event);
    lastTentative_ = tentative;
    event["tentative"] = tentative;
    return events_->post(event);
}

void RollingSession::writeClosingEvent(bool incomplete) {
    std::lock_guard lock(mutex_);
    json event{{"type", "rolling"}, {"streamId", sid_}, {"tentative", ""}, {"final", true}};
    if (incomplete) event["incomplete"] = true;
    addDroppedLocked(event);
    events_->post(event);
}

std::optional<std::vector<RollingWord>> RollingSession::prevWords() const {
    std::lock_guard lock(mutex_);
    return prevWords_;
}

TaskHandle RollingSession::markEnded() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    return std::exchange(loop_, nullptr);
}

void RollingSession::setLoop(TaskHandle loop) {
    std::lock_guard lock(mutex_);
    loop_ = std::move(loop);
}

std::int64_t RollingSession::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

std::int64_t RollingSession::commitCut() const {
    std::lock_guard lock(mutex_);
    return commitCut_;
}

std::int64_t RollingSession::bufferStart() const {
    std::lock_guard lock(mutex_);
    return bufferStart_;
}

std::size_t RollingSession::bufferCount() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

int RollingSession::quietTicks() const {
    std::lock_guard lock(mutex_);
    return quietTicks_;
}

}  // namespace vocalith_run
