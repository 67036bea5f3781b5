#include "StreamHandlers.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "Log.hpp"
#include "PreviewLoop.hpp"
#include "RollingStreams.hpp"
#include "Replies.hpp"
#include "UtteranceRectify.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/Frame.hpp"
#include "tavro/StdoutWriter.hpp"
#include "vad/VadManager.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;

// A recognizer going back to the pool must not speak for its old stream any more.
void silence(EouStreamRecognizer& manager) {
    manager.setPartialCallback([](const std::string&) {});
    manager.setEouCallback([](const std::string&) {});
}

void returnToPool(const std::shared_ptr<EouStreamRecognizer>& manager, const StreamSession& session,
                  DaemonContext& context) {
    if (!manager) return;
    silence(*manager);
    try {
        manager->reset();
    } catch (const std::exception& e) {
        if (context.verbose) logErr("stream " + std::to_string(session.sid()) + " recognizer reset failed: " + e.what());
        return;  // not fit for another stream
    }
    context.eouState.checkin(manager, session.eouFolder(), session.eouGeneration());
}

// The discard path without its reply: background work is told to stop, nothing of the stream is
// written any more (unless `lastLines` are given) and the recognizer goes back to the pool.
std::size_t discardSession(const std::shared_ptr<StreamSession>& session, DaemonContext& context,
                           const std::vector<json>& lastLines) {
    session->cancelPreviewTask();
    auto end = session->snapshotForEnd(std::numeric_limits<std::int64_t>::max());
    for (const auto& task : end.pendingTasks) cancelTask(task);
    if (lastLines.empty()) {
        session->events()->close();
    } else {
        session->events()->closeWith(lastLines);
    }
    returnToPool(end.eouManager, *session, context);
    return end.pendingTasks.size();
}

void installCallbacks(EouStreamRecognizer& manager, const std::weak_ptr<StreamSession>& weak, DaemonContext& context) {
    StreamRegistry& streams = context.streams;
    BackgroundTasks& tasks = context.tasks;
    const bool verbose = context.verbose;
    manager.setPartialCallback([weak](const std::string& text) {
        if (auto session = weak.lock()) {
            session->events()->post(json{{"type", "partial"}, {"streamId", session->sid()}, {"text", text}});
        }
    });
    manager.setEouCallback([weak, &streams, &tasks, verbose](const std::string& text) {
        auto session = weak.lock();
        if (!session) return;
        session->events()->post(json{{"type", "eou"}, {"streamId", session->sid()}, {"text", text}});
        // Only a stream that is still open claims; at its end the end claim takes the rest.
        if (streams.get(session->sid()) == session) triggerRectify(session, "eou", verbose, tasks);
    });
}

}  // namespace

void handleStreamStart(const std::string& id, const json& payload, DaemonContext& context) {
    const auto sid = extractStreamId(payload);
    if (!sid) return writeError(id, "stream-start requires streamId");
    std::int64_t chunkMs = 320;
    if (const auto it = payload.find("chunkMs"); it != payload.end() && it->is_number_integer()) {
        // Only 160 and 1280 pick their own folder, so any value out of that range reads as 320.
        if (it->is_number_unsigned() ? it->get<std::uint64_t>() <= 1280 : it->get<std::int64_t>() >= 0) {
            chunkMs = it->get<std::int64_t>();
        }
    }
    const StreamingChunkSize chunkSize = chunkSizeForMilliseconds(chunkMs);
    const auto previewIt = payload.find("preview");
    const bool preview = previewIt != payload.end() && previewIt->is_boolean() && previewIt->get<bool>();

    const auto root = context.eouState.getRoot();
    if (!root) {
        const auto failure = context.eouState.loadFailure();
        return writeError(id, "EOU model dir not configured" + (failure ? ": " + *failure : std::string()));
    }
    const std::string folderName_(folderName(chunkSize));
    const std::filesystem::path folder = *root / folderName_;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) return writeError(id, "EOU model not found at " + folder.string());

    // One id, one stream: a session still open under this id is ended as discarded first, so that
    // nothing of it can appear among the new stream's events.
    if (auto old = context.streams.remove(*sid)) {
        const auto cancelled = discardSession(old, context, {});
        if (context.verbose) {
            logErr("stream-start " + std::to_string(*sid) + ": ended the stream open under this id (" +
                   std::to_string(cancelled) + " rectify cancelled)");
        }
    }
    auto [manager, generation] = context.eouState.checkout(folderName_);
    const bool pooled = manager != nullptr;
    try {
        if (!manager) {
            manager = context.makeEouRecognizer(vocalith::MLModelConfigurationUtils::defaultConfiguration(), chunkSize,
                                                kEouDebounceMs, false);
            manager->loadModels(folder);
        }
    } catch (const std::exception& e) {
        return writeError(id, std::string("stream-start failed: ") + e.what());
    }
    const bool vadEnabled = context.vadHolder.isLoaded();
    auto asr = context.loadedAsr ? context.loadedAsr->tdt : nullptr;
    auto session = std::make_shared<StreamSession>(*sid, std::move(asr), manager, vadEnabled, folderName_, generation);
    installCallbacks(*manager, session, context);
    context.streams.add(session);
    if (preview) session->setPreviewTask(spawnPreviewLoop(session, context.verbose, context.tasks));
    session->events()->write(json{{"id", id},
                                  {"type", "stream-started"},
                                  {"streamId", *sid},
                                  {"vadEnabled", vadEnabled},
                                  {"preview", preview}});
    if (context.verbose) {
        logErr("stream-start " + std::to_string(*sid) + " ok (vadEnabled=" + (vadEnabled ? "true" : "false") +
               ", pooledEou=" + (pooled ? "true" : "false") + ")");
    }
}

void handleStreamEnd(const std::string& id, const json& payload, DaemonContext& context) {
    const auto sid = extractStreamId(payload);
    if (!sid) return writeError(id, "stream-end requires streamId");
    const auto discardIt = payload.find("discard");
    const bool discard = discardIt != payload.end() && discardIt->is_boolean() && discardIt->get<bool>();
    auto session = context.streams.remove(*sid);
    if (!session) {
        tavro::stdoutWriter().writeLine(json{{"id", id}, {"type", "stream-ended"}, {"streamId", *sid}});
        return;
    }
    session->cancelPreviewTask();
    if (discard) {
        const auto cancelled = discardSession(
            session, context, {json{{"id", id}, {"type", "stream-ended"}, {"streamId", *sid}, {"discarded", true}}});
        if (context.verbose) {
            logErr("stream-end " + std::to_string(*sid) + " ok (discarded, " + std::to_string(cancelled) +
                   " rectify cancelled)");
        }
        return;
    }
    // Re-transcriptions still running are awaited first; their claims are then settled, so the
    // rest of the utterance can be claimed and the last words get their segment too.
    for (const auto& task : session->snapshotForEnd(std::numeric_limits<std::int64_t>::max()).pendingTasks) {
        if (task) task->wait();
    }
    auto end = session->snapshotForEnd(kMinRectifySamples);
    std::vector<TaskHandle> pending = std::move(end.pendingTasks);
    if (end.snapshot) {
        pending.push_back(
            spawnRectifyTask(*sid, std::move(*end.snapshot), nullptr, session->events(), context.verbose, context.tasks));
    }
    for (const auto& task : pending) {
        if (task) task->wait();
    }
    std::string text;
    try {
        text = end.eouManager->finish();
    } catch (const std::exception& e) {
        session->events()->close();
        silence(*end.eouManager);
        return writeError(id, std::string("stream-end failed: ") + e.what());
    }
    session->events()->closeWith({json{{"type", "final"}, {"streamId", *sid}, {"text", text}},
                                  json{{"id", id}, {"type", "stream-ended"}, {"streamId", *sid}}});
    returnToPool(end.eouManager, *session, context);
    if (context.verbose) logErr("stream-end " + std::to_string(*sid) + " ok");
}

void handleAudioChunk(std::uint32_t streamId, std::span<const std::uint8_t> pcm, DaemonContext& context) {
    const auto session = context.streams.get(streamId);
    if (!session) return;
    if (pcm.size() < 2) return;
    const auto samples = tavro::pcm16ToFloat(pcm);
    session->appendSamples(samples);
    try {
        session->eouManager()->process(samples);
    } catch (const std::exception& e) {
        if (context.verbose) logErr("audio chunk error stream=" + std::to_string(streamId) + ": " + e.what());
    }
    if (session->vadEnabled()) {
        if (const auto vad = context.vadHolder.getManager()) {
            bool ok = true;
            vocalith::VadStreamResult step;
            try {
                step = vad->processStreamingChunk(samples, session->getVadState(),
                                                  vocalith::VadSegmentationConfig::defaultConfig(), false, 2);
            } catch (const std::exception& e) {
                ok = false;
                if (context.verbose) logErr("VAD chunk error stream=" + std::to_string(streamId) + ": " + e.what());
            }
            if (ok) {
                session->setVadState(step.state);
                const std::int64_t clock = session->getStreamSampleClock();
                // Entries before the open utterance can never be a cut: they are dropped.
                session->recordVadProbability(clock, step.probability, clock - session->getUtteranceStartSamples());
                if (step.event && step.event->isEnd()) {
                    session->events()->post(json{{"type", "eou"},
                                                 {"streamId", streamId},
                                                 {"text", session->eouManager()->getPartialTranscript()},
                                                 {"source", "vad"}});
                    triggerRectify(session, "vad-speechEnd", context.verbose, context.tasks);
                }
            }
        }
    }
    maybeForceFlushUtterance(session, context.verbose, context.tasks);
}

void streamStartCommand(const Command& c) {
    if (!c.hasAsr()) return writeError(c.id, "Daemon running in diarize-only mode — streaming is unavailable");
    if (c.isCtc()) return writeError(c.id, "Streaming is not supported for the current model (TDT-only)");
    if (request::text(c.request, "mode") == std::optional<std::string>("rolling")) {
        const auto sid = extractStreamId(c.request);
        if (!sid) return writeError(c.id, "stream-start requires streamId");
        return handleRollingStart(c.id, *sid, c.context.rolling, c.context.loadedAsr->tdt, c.verbose(), c.context.tasks);
    }
    handleStreamStart(c.id, c.request, c.context);
}

void streamEndCommand(const Command& c) {
    if (const auto sid = extractStreamId(c.request)) {
        if (auto rolling = c.context.rolling.remove(*sid)) {
            const auto discard = c.request.find("discard");
            return handleRollingEnd(c.id, rolling, discard != c.request.end() && discard->is_boolean() && discard->get<bool>(),
                                    c.verbose());
        }
    }
    handleStreamEnd(c.id, c.request, c.context);
}

}  // namespace vocalith_run
