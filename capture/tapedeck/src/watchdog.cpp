// The stall watchdog: run at idle ticks while a recording is requested; rebuilds a capture that
// stopped delivering or never started, and spaces out failing restarts.
#include "command_processor.hpp"

#include <algorithm>

namespace tapedeck {

using capture::CaptureEvent;

void CommandProcessor::idleTick() {
    if (!recordingRequested_) return;
    auto& clock = *services_.clock;

    if (stream_) {
        const std::uint64_t last = lastAudio_ ? lastAudio_->load() : 0;
        if (last != 0) {
            const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.monotonicMs(), 0));
            const std::uint64_t gap = now > last ? now - last : 0;
            if (gap < static_cast<std::uint64_t>(kStallGapMs)) return;
            log("[tapedeck] mid-recording stall: no frames for " + std::to_string(gap) + "ms — rebuilding capture");
            emit(CaptureEvent().add("gapMs", static_cast<std::int64_t>(gap)).add("type", "mic-stall"));
            discard_active_capture();
        } else {
            if (!captureStart_) return;
            const auto waited = clock.now() - *captureStart_;
            if (waited < kNoFirstFrameLimit) return;
            log("[tapedeck] no first frame after " + formatDuration(waited) + " — rebuilding capture");
            discard_active_capture();
            ++failedAttempts_;
            maybe_notify_stall();
        }
    }

    if (retryDeadline_ && clock.now() < *retryDeadline_) return;
    const std::vector<std::string> ranked = rankedDevices_;
    StartOutcome outcome = try_start(ranked);
    if (outcome == StartOutcome::Failed) {
        discardHost();
        outcome = try_start(ranked);
    }
    if (outcome == StartOutcome::Failed && !ranked.empty()) {
        log("[tapedeck] stall recovery: falling back to system default input");
        outcome = try_start({});
    }
    switch (outcome) {
        case StartOutcome::Live:
            log("[tapedeck] capture rebuilt — audio flowing again");
            emit(CaptureEvent::ofType("mic-stall-recovered"));
            failedAttempts_ = 0;
            retryDeadline_.reset();
            unrecoveredNotified_ = false;
            break;
        case StartOutcome::Waiting: break;
        case StartOutcome::Failed: {
            const std::uint32_t k = failedAttempts_;
            failedAttempts_ = k + 1;
            const auto delay = backoffFor(k);
            retryDeadline_ = clock.now() + delay;
            log("[tapedeck] stall recovery failed (attempt " + std::to_string(k + 1) + "); retrying in " +
                formatDuration(delay));
            maybe_notify_stall();
            break;
        }
    }
}

void CommandProcessor::maybe_notify_stall() {
    if (!unrecoveredNotified_ && failedAttempts_ >= kUnrecoveredAfter) {
        unrecoveredNotified_ = true;
        emit(CaptureEvent::ofType("mic-stall-unrecovered"));
    }
}

}  // namespace tapedeck
