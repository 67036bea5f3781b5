// "transcribe" and "vad-segment": one whole file each, one reply line, then the input cleanup; and
// the voice activity detector's "load-vad" and "unload-vad".
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "tavro/HostPath.hpp"
#include "Log.hpp"
#include "MandarinCtcManager.hpp"
#include "Replies.hpp"
#include "StreamHandlers.hpp"
#include "TimedSegment.hpp"
#include "asr/ASRResult.hpp"
#include "asr/AsrManager.hpp"
#include "asr/TdtDecoderState.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/StringUtils.hpp"
#include "tavro/StdoutWriter.hpp"
#include "vad/VadManager.hpp"
#include "tavro/JsonSeconds.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;

bool itemExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// trunc(t x 1000) ms; a time that has no such value stays as it is, and the reply holding it
// becomes an error reply.
json boundaryMs(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) return json(ms);
    return json(static_cast<std::int64_t>(ms));
}

std::string characterCount(const std::string& text) {
    return std::to_string(vocalith::StringUtils::canonicalGraphemes(text).size());
}

}  // namespace

void handleTranscribe(const std::string& id, const std::optional<std::string>& filePath, bool cleanup, bool timestamps,
                      DaemonContext& context) {
    if (!filePath) return writeError(id, "transcribe requires filePath");
    if (refuseUnusablePath(id, "filePath", filePath)) return;
    const tavro::InputFileCleanup removeAfterReply(filePath, cleanup, kLogPrefix);
    if (!itemExists(*filePath)) return writeError(id, "File not found: " + *filePath);
    const LoadedAsr& asr = *context.loadedAsr;

    if (asr.isTdt()) {
        vocalith::ASRResult result;
        try {
            auto state = vocalith::TdtDecoderState::make(2);
            result = asr.tdt->transcribe(std::filesystem::path(*filePath), state);
        } catch (const std::exception& e) {
            return writeError(id, e.what());
        }
        if (timestamps && result.tokenTimings && !result.tokenTimings->empty()) {
            json segments = json::array();
            for (const auto& s : groupTokensIntoSegments(*result.tokenTimings)) {
                segments.push_back(
                    json{{"start", tavro::jsonSeconds(s.start)}, {"end", tavro::jsonSeconds(s.end)}, {"text", s.text}});
            }
            // Words, not pieces: "Hel" + "lo" is one word from the first piece's start to the last's end.
            json words = json::array();
            for (const auto& w : vocalith::buildWordTimings(*result.tokenTimings)) {
                words.push_back(json{{"word", w.word},
                                     {"start", tavro::jsonSeconds(w.startTime)},
                                     {"end", tavro::jsonSeconds(w.endTime)}});
            }
            writeReply(json{{"id", id},
                            {"type", "result-segments"},
                            {"text", result.text},
                            {"segments", segments},
                            {"words", words}});
        } else {
            tavro::stdoutWriter().writeLine(json{{"id", id}, {"type", "result"}, {"text", result.text}});
        }
        if (context.verbose) logErr("transcribe " + id + " ok (" + characterCount(result.text) + " chars, TDT)");
        return;
    }

    std::string text;
    try {
        const auto samples = vocalith::AudioConverter().resampleAudioFile(*filePath);
        text = asr.ctc->transcribe(samples);
    } catch (const std::exception& e) {
        return writeError(id, e.what());
    }
    tavro::stdoutWriter().writeLine(json{{"id", id}, {"type", "result"}, {"text", text}});
    if (context.verbose) {
        logErr("transcribe " + id + " ok (" + characterCount(text) +
               (timestamps ? " chars, CTC zh-CN; timestamps requested but unavailable)" : " chars, CTC zh-CN)"));
    }
}

void handleVadSegment(const std::string& id, const std::optional<std::string>& filePath, bool cleanup,
                      DaemonContext& context) {
    if (!filePath) return writeError(id, "vad-segment requires filePath");
    if (refuseUnusablePath(id, "filePath", filePath)) return;
    const tavro::InputFileCleanup removeAfterReply(filePath, cleanup, kLogPrefix);
    if (!itemExists(*filePath)) return writeError(id, "File not found: " + *filePath);

    auto manager = context.vadHolder.getManager();
    if (!manager) {
        try {
            manager = context.loadVad();
        } catch (const std::exception& e) {
            return writeError(id, std::string("vad-segment load failed: ") + e.what());
        }
        context.vadHolder.setManager(manager);
        if (context.verbose) logErr("VAD lazy-loaded via vad-segment");
    }
    // The file is read window by window: its length costs probabilities, not samples.
    vocalith::VadManager::FileSegmentation result;
    try {
        result =
            manager->segmentSpeech(std::filesystem::path(*filePath), vocalith::VadSegmentationConfig::defaultConfig());
    } catch (const std::exception& e) {
        return writeError(id, std::string("vad-segment failed: ") + e.what());
    }
    json list = json::array();
    for (const auto& s : result.segments) {
        list.push_back(json{{"startMs", boundaryMs(s.startTime)}, {"endMs", boundaryMs(s.endTime)}});
    }
    const auto totalMs = result.totalSamples / 16;
    writeReply(json{{"id", id}, {"type", "vad-segments"}, {"segments", list}, {"totalDurationMs", totalMs}});
    if (context.verbose) {
        logErr("vad-segment " + id + " ok (" + std::to_string(result.segments.size()) + " segments / " +
               std::to_string(result.totalSamples) + " samples)");
    }
}

void transcribeCommand(const Command& c) {
    if (!c.hasAsr()) return writeError(c.id, "Daemon running in diarize-only mode — transcribe is unavailable");
    handleTranscribe(c.id, request::text(c.request, "filePath"), request::boolean(c.request, "cleanup"),
                     request::flag(c.request, "timestamps"), c.context);
}

void loadVadCommand(const Command& c) {
    if (c.context.vadHolder.isLoaded()) return writeReply(json{{"id", c.id}, {"type", "vad-loaded"}});
    writeReply(json{{"type", "status"}, {"message", "Loading voice activity detector..."}});
    std::shared_ptr<vocalith::VadManager> manager;
    try {
        manager = c.context.loadVad();
    } catch (const std::exception& e) {
        return writeError(c.id, std::string("load-vad failed: ") + e.what());
    }
    c.context.vadHolder.setManager(std::move(manager));
    writeReply(json{{"id", c.id}, {"type", "vad-loaded"}});
    if (c.verbose()) logErr("VAD loaded");
}

void unloadVadCommand(const Command& c) {
    c.context.vadHolder.clear();
    writeReply(json{{"id", c.id}, {"type", "vad-unloaded"}});
    if (c.verbose()) logErr("VAD unloaded");
}

void vadSegmentCommand(const Command& c) {
    handleVadSegment(c.id, request::text(c.request, "filePath"), request::boolean(c.request, "cleanup"), c.context);
}

}  // namespace vocalith_run
