#include "StreamHandlers.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "Log.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/Frame.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;
constexpr int kEouDebounceMs = 1280;

void writeError(const std::string& id, const std::string& message) {
    tavro::stdoutWriter().writeLine(json{{"id", id}, {"type", "error"}, {"message", message}});
}

// A recognizer going back to the pool must not speak for its old stream any more.
void silence(EouStreamRecognizer& manager) {
    manager.setPartialCallback([](const std::string&) {});
    manager.setEouCallback([](const std::string&) {});
}

void returnToPool(const std::shared_ptr<StreamSession>& session, DaemonContext& context) {
    const auto& manager = session->eouManager();
    if (!manager) return;
    silence(*manager);
    try {
        manager->reset();
    } catch (const std::exception& e) {
        logErr("stream " + std::to_string(session->sid()) + " recognizer reset failed: " + e.what());
        return;  // not fit for another stream
    }
    context.eouState.checkin(manager, session->eouFolder(), session->eouGeneration());
}

// Ends a session without a "final" line: its background work is asked to stop and its recognizer
// goes back to the pool.
void abandonSession(const std::shared_ptr<StreamSession>& session, DaemonContext& context) {
    auto end = session->snapshotForEnd(0);
    for (const auto& task : end.pendingTasks) cancelTask(task);
    session->cancelPreviewTask();
    returnToPool(session, context);
}

}  // namespace

void handleStreamStart(const std::string& id, const json& payload, DaemonContext& context) {
    const auto sid = extractStreamId(payload);
    if (!sid) return writeError(id, "stream-start requires streamId");
    std::int64_t chunkMs = 320;
    if (const auto it = payload.find("chunkMs"); it != payload.end() && it->is_number_integer()) {
        chunkMs = it->get<std::int64_t>();
    }
    const StreamingChunkSize chunkSize = chunkSizeForMilliseconds(chunkMs);
    const bool preview = request::flag(payload, "preview");

    const auto root = context.eouState.getRoot();
    if (!root) return writeError(id, "EOU model dir not configured");
    const std::string folderName_(folderName(chunkSize));
    const std::filesystem::path folder = *root / folderName_;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) return writeError(id, "EOU model not found at " + folder.string());

    try {
        // One id, one stream: a session still open under this id is ended first, so that its
        // events can never be confused with the new stream's.
        if (auto old = context.streams.remove(*sid)) {
            if (context.verbose) logErr("stream-start " + std::to_string(*sid) + ": ending the stream open under this id");
            abandonSession(old, context);
        }
        auto [manager, generation] = context.eouState.checkout(folderName_);
        if (manager) {
            manager->reset();  // whatever a pooled recognizer holds belongs to an earlier stream
        } else {
            manager = context.makeEouRecognizer(vocalith::MLModelConfigurationUtils::defaultConfiguration(), chunkSize,
                                                kEouDebounceMs, false);
            manager->loadModels(folder);
        }
        const std::uint32_t streamId = *sid;
        manager->setPartialCallback([streamId](const std::string& text) {
            tavro::stdoutWriter().post(json{{"type", "partial"}, {"streamId", streamId}, {"text", text}});
        });
        manager->setEouCallback([streamId](const std::string& text) {
            tavro::stdoutWriter().post(json{{"type", "eou"}, {"streamId", streamId}, {"text", text}});
        });
        const bool vadEnabled = context.vadHolder.isLoaded();
        auto asr = context.loadedAsr ? context.loadedAsr->tdt : nullptr;
        context.streams.add(std::make_shared<StreamSession>(streamId, std::move(asr), manager, vadEnabled,
                                                            folderName_, generation));
        json reply{{"id", id}, {"type", "stream-started"}, {"streamId", streamId}, {"vadEnabled", vadEnabled}};
        if (preview) reply["preview"] = true;
        tavro::stdoutWriter().writeLine(reply);
        if (context.verbose) logErr("stream-start " + std::to_string(streamId) + " chunk=" + folderName_);
    } catch (const std::exception& e) {
        writeError(id, std::string("stream-start failed: ") + e.what());
    }
}

void handleStreamEnd(const std::string& id, const json& payload, DaemonContext& context) {
    const auto sid = extractStreamId(payload);
    if (!sid) return writeError(id, "stream-end requires streamId");
    const bool discard = request::flag(payload, "discard");
    auto session = context.streams.remove(*sid);
    if (!session) {
        tavro::stdoutWriter().writeLine(json{{"id", id}, {"type", "stream-ended"}, {"streamId", *sid}});
        return;
    }
    if (discard) {
        abandonSession(session, context);
        tavro::stdoutWriter().writeLine(
            json{{"id", id}, {"type", "stream-ended"}, {"streamId", *sid}, {"discarded", true}});
        return;
    }
    auto end = session->snapshotForEnd(0);
    session->cancelPreviewTask();
    for (const auto& task : end.pendingTasks) {
        if (task && task->joinable()) task->join();
    }
    try {
        const std::string text = end.eouManager->finish();
        tavro::stdoutWriter().writeLine(json{{"type", "final"}, {"streamId", *sid}, {"text", text}});
        tavro::stdoutWriter().writeLine(json{{"id", id}, {"type", "stream-ended"}, {"streamId", *sid}});
    } catch (const std::exception& e) {
        writeError(id, std::string("stream-end failed: ") + e.what());
    }
    returnToPool(session, context);
}

void handleAudioChunk(std::uint32_t streamId, std::span<const std::uint8_t> pcm, DaemonContext& context) {
    if (pcm.size() < 2) return;
    const auto session = context.streams.get(streamId);
    if (!session) return;
    const auto samples = tavro::pcm16ToFloat(pcm);
    session->appendSamples(samples);
    try {
        (void)session->eouManager()->process(samples);
    } catch (const std::exception& e) {
        logErr("audio chunk error stream=" + std::to_string(streamId) + ": " + e.what());
    }
}

}  // namespace vocalith_run
