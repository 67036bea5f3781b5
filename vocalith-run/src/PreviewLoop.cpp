#include "PreviewLoop.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "BackgroundTasks.hpp"
#include "Log.hpp"
#include "UtteranceRectify.hpp"
#include "models/TextUtils.hpp"
#include "asr/AsrManager.hpp"
#include "asr/TdtDecoderState.hpp"
#include "tavro/Trim.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;

std::string seconds2(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", s);
    return buf;
}

}  // namespace

TaskHandle spawnPreviewLoop(const std::shared_ptr<StreamSession>& session, bool verbose, BackgroundTasks& tasks) {
    // The loop holds the session only weakly: a stream that is gone ends its loop.
    std::weak_ptr<StreamSession> weak = session;
    return tasks.spawn([weak, verbose](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (!sleepUnlessStopped(stop, kPreviewPause)) return;
            auto session = weak.lock();
            if (!session) return;
            auto audio = session->tryClaimPreview(kMinPreviewSamples);
            if (!audio) continue;
            const auto started = std::chrono::steady_clock::now();
            try {
                if (!session->asrManager()) throw std::runtime_error("no batch recognizer");
                auto state = vocalith::TdtDecoderState::make(2);
                const auto result = session->asrManager()->transcribe(*audio, state);
                const std::string text(tavro::trimmedAscii(result.text));
                if (!text.empty()) {
                    session->events()->post(json{{"type", "preview"}, {"streamId", session->sid()}, {"text", text}});
                }
                if (verbose) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count();
                    logErr("preview stream=" + std::to_string(session->sid()) + " samples=" +
                           std::to_string(audio->size()) + " ms=" + std::to_string(ms));
                }
            } catch (const std::exception& e) {
                if (verbose) logErr("preview error stream=" + std::to_string(session->sid()) + ": " + e.what());
            }
            session->clearPreviewInFlight();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            if (took > kPreviewPause) (void)sleepUnlessStopped(stop, kPreviewPause);
        }
    });
}

void maybeForceFlushUtterance(const std::shared_ptr<StreamSession>& session, bool verbose, BackgroundTasks& tasks) {
    const auto count = static_cast<std::int64_t>(session->getUtteranceSampleCount());
    if (count < kForcedSplitSamples) return;
    const std::int64_t cut = session->pickSplitSampleIndex(kSplitMinPrefixSamples, kSplitMinSuffixSamples);
    auto snapshot = session->tryClaimRectifyAtSplit(cut, kMinRectifySamples);
    if (!snapshot) return;
    const auto claimed = static_cast<std::int64_t>(snapshot->samples.size());
    if (verbose) {
        logErr("rectify trigger stream=" + std::to_string(session->sid()) +
               " reason=max-duration ordinal=" + std::to_string(snapshot->ordinal) +
               " prefixDur=" + seconds2(static_cast<double>(claimed) / 16000.0) +
               "s suffixKept=" + seconds2(static_cast<double>(count - claimed) / 16000.0) + "s");
    }
    const std::string partial = session->eouManager()->getPartialTranscript();
    session->events()->post(
        json{{"type", "eou"}, {"streamId", session->sid()}, {"text", partial}, {"source", "max-duration"}});
    session->attachRectifyTask(
        spawnRectifyTask(session->sid(), std::move(*snapshot), session, session->events(), verbose, tasks));
}

}  // namespace vocalith_run
