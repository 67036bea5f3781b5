#include "UtteranceRectify.hpp"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "BackgroundTasks.hpp"
#include "Log.hpp"
#include "asr/AsrManager.hpp"
#include "asr/TdtDecoderState.hpp"
#include "runtime/StringUtils.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;

std::string seconds2(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", s);
    return buf;
}

// trunc(seconds x 1000), or none when that is not a finite value a 64-bit integer holds.
std::optional<std::int64_t> millis(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

}  // namespace

std::int64_t streamMilliseconds(std::int64_t sampleIndex) {
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(sampleIndex) / 16000.0 * 1000.0));
}

std::vector<WordAcc> groupTokenTimingsIntoWords(const std::vector<vocalith::TokenTiming>& tokens,
                                                std::int64_t utteranceOffsetMs) {
    // Words from the one grouping of pieces, in stream milliseconds; a token whose times have no
    // value in milliseconds takes no part.
    std::vector<vocalith::TokenTiming> usable;
    usable.reserve(tokens.size());
    for (const auto& t : tokens) {
        if (millis(t.startTime) && millis(t.endTime)) usable.push_back(t);
    }
    std::vector<WordAcc> words;
    for (auto& w : vocalith::groupPiecesIntoWords(usable))
        words.push_back(WordAcc{utteranceOffsetMs + *millis(w.startTime), utteranceOffsetMs + *millis(w.endTime), std::move(w.word)});
    return words;
}

void triggerRectify(const std::shared_ptr<StreamSession>& session, const std::string& reason, bool verbose,
                    BackgroundTasks& tasks) {
    auto snapshot = session->tryClaimRectify(kMinRectifySamples);
    if (!snapshot) return;
    if (verbose) {
        logErr("rectify trigger stream=" + std::to_string(session->sid()) + " reason=" + reason +
               " ordinal=" + std::to_string(snapshot->ordinal) + " dur=" +
               seconds2(static_cast<double>(snapshot->samples.size()) / 16000.0) + "s");
    }
    session->attachRectifyTask(
        spawnRectifyTask(session->sid(), std::move(*snapshot), session, session->events(), verbose, tasks));
}

TaskHandle spawnRectifyTask(std::uint32_t streamId, RectifySnapshot snapshot,
                            const std::shared_ptr<StreamSession>& session, std::shared_ptr<StreamEvents> events,
                            bool verbose, BackgroundTasks& tasks) {
    auto claim = std::make_shared<RectifySnapshot>(std::move(snapshot));
    return tasks.spawn([streamId, claim, session, events, verbose](std::stop_token) {
        const std::int64_t ordinal = claim->ordinal;
        try {
            if (!claim->asrManager) throw std::runtime_error("no batch recognizer");
            auto state = vocalith::TdtDecoderState::make(2);
            const auto result = claim->asrManager->transcribe(claim->samples, state);
            const std::int64_t startMs = streamMilliseconds(claim->startSamples);
            const std::int64_t endMs = streamMilliseconds(claim->endSamples);
            std::vector<WordAcc> words;
            if (result.tokenTimings && !result.tokenTimings->empty()) {
                words = groupTokenTimingsIntoWords(*result.tokenTimings, startMs);
            }
            json line{{"type", "segment"}, {"streamId", streamId}, {"ordinal", ordinal}, {"text", result.text},
                      {"startMs", startMs}, {"endMs", endMs}};
            if (!words.empty()) {
                json list = json::array();
                for (const auto& w : words) list.push_back(json{{"text", w.text}, {"startMs", w.startMs}, {"endMs", w.endMs}});
                line["words"] = std::move(list);
            }
            events->post(line);
            if (session) session->clearRectifyInFlight();
            if (verbose) {
                logErr("rectify ok stream=" + std::to_string(streamId) + " ordinal=" + std::to_string(ordinal) +
                       " chars=" + std::to_string(vocalith::StringUtils::canonicalGraphemes(result.text).size()) +
                       " words=" + std::to_string(words.size()));
            }
        } catch (const std::exception& e) {
            events->post(json{{"type", "segment-error"}, {"streamId", streamId}, {"ordinal", ordinal}, {"message", e.what()}});
            if (session) session->clearRectifyInFlight();
            if (verbose) {
                logErr("rectify failed stream=" + std::to_string(streamId) + " ordinal=" + std::to_string(ordinal) +
                       ": " + e.what());
            }
        }
    });
}

}  // namespace vocalith_run
