#include "CommandEnvelope.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "CLIArguments.hpp"
#include "DiarizeCommands.hpp"
#include "InputFileCleanup.hpp"
#include "Log.hpp"
#include "MandarinCtcManager.hpp"
#include "Replies.hpp"
#include "RollingStreams.hpp"
#include "StreamHandlers.hpp"
#include "Warmup.hpp"
#include "asr/AsrManager.hpp"
#include "tavro/CommandReader.hpp"
#include "tavro/StdoutWriter.hpp"
#include "vad/VadManager.hpp"

namespace vocalith_run {

using nlohmann::json;

namespace request {

std::optional<std::string> text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool flag(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() == 1.0;
    return false;
}

}  // namespace request

std::optional<std::uint32_t> extractStreamId(const json& payload) {
    const auto it = payload.find("streamId");
    if (it == payload.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < 0 || v > std::numeric_limits<std::uint32_t>::max() || std::floor(v) != v) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> readOptionalPositiveInt(const json* value) {
    if (!value) return std::nullopt;
    std::optional<std::int64_t> n;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) n = static_cast<std::int64_t>(u);
    } else if (value->is_number_integer()) {
        n = value->get<std::int64_t>();
    } else if (value->is_number_float()) {
        const double d = value->get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) n = static_cast<std::int64_t>(d);
    } else if (value->is_string()) {
        n = parseDecimalInteger(value->get<std::string>());
    }
    if (!n || *n < 1) return std::nullopt;
    return n;
}

VadLoader defaultVadLoader() {
    return []() {
        vocalith::VadConfig config;
        config.defaultThreshold = 0.85f;
        config.debugMode = false;
        config.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
        return std::make_shared<vocalith::VadManager>(config);
    };
}

namespace {

void reply(const json& line) { writeReply(line); }

const json* find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void applyNemotronLanguage(const json& request, DaemonContext& context) {
    if (const auto language = request::text(request, "language")) context.nemotron.setLanguage(language);
}

DiarizeRequest diarizeRequest(const std::string& id, const json& request, bool withNemotron3Options) {
    DiarizeRequest r;
    r.id = id;
    r.filePath = request::text(request, "filePath");
    r.cleanup = request::flag(request, "cleanup");
    r.numSpeakers = readOptionalPositiveInt(find(request, "numSpeakers"));
    r.maxSpeakers = readOptionalPositiveInt(find(request, "maxSpeakers"));
    r.engine = diarizerEngine(find(request, "diarizer"));
    r.nemotron3Dir = request::text(request, "nemotron3ModelDir");
    if (withNemotron3Options) r.nemotron3 = Nemotron3Options::from(find(request, "nemotron3"));
    return r;
}

}  // namespace

void handleCommand(std::span<const std::uint8_t> body, DaemonContext& context, const std::function<void()>& shouldQuit) {
    json request;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (tavro::parseCommand(text, request) || !request.is_object()) {
        reply(json{{"type", "error"}, {"message", "Malformed command JSON"}});
        return;
    }
    const std::string id = request::text(request, "id").value_or("");
    const std::string type = request::text(request, "type").value_or("");
    const bool hasAsr = context.loadedAsr.has_value();
    const bool isTdt = hasAsr && context.loadedAsr->isTdt();
    const bool isCtc = hasAsr && context.loadedAsr->isCtc();
    const bool verbose = context.verbose;

    try {
        if (type == "ping") {
            reply(json{{"id", id}, {"type", "pong"}});
        } else if (type == "quit") {
            reply(json{{"id", id}, {"type", "quitting"}});
            shouldQuit();
        } else if (type == "warmup") {
            std::optional<std::string> failure;
            if (isTdt) failure = warmupAsr(*context.loadedAsr->tdt);
            if (isCtc) failure = warmupCtcZh(*context.loadedAsr->ctc);
            if (failure) return writeError(id, "warmup failed: " + *failure);
            reply(json{{"id", id}, {"type", "warmed"}});
            if (verbose) logErr("warmup " + id + " ok");
        } else if (type == "transcribe") {
            if (!hasAsr) return writeError(id, "Daemon running in diarize-only mode — transcribe is unavailable");
            handleTranscribe(id, request::text(request, "filePath"), request::flag(request, "cleanup"),
                             request::flag(request, "timestamps"), context);
        } else if (type == "load-eou") {
            if (!isTdt) return writeError(id, "EOU streaming is not supported under the current model");
            const auto modelDir = request::text(request, "modelDir");
            if (!modelDir || modelDir->empty()) return writeError(id, "load-eou requires modelDir");
            // This load's own outcome decides the answer; a failed reload keeps the earlier model.
            if (!loadEouWarmup(context.eouState, *modelDir, verbose, context.makeEouRecognizer) ||
                !context.eouState.getRoot()) {
                return writeError(id, "load-eou failed (see daemon logs)");
            }
            reply(json{{"id", id}, {"type", "loaded"}});
        } else if (type == "unload-eou") {
            context.eouState.clear();
            reply(json{{"id", id}, {"type", "unloaded"}});
        } else if (type == "load-nemotron") {
            const auto modelDir = request::text(request, "modelDir");
            if (!modelDir || modelDir->empty()) return writeError(id, "load-nemotron requires modelDir");
            const NemotronVariant variant = parseNemotronVariant(request::text(request, "variant"));
            try {
                context.nemotron.load(*modelDir, variant, request::text(request, "language"), verbose);
            } catch (const std::exception& e) {
                return writeError(id, std::string("load-nemotron failed: ") + e.what());
            }
            context.nemotron.warmup(verbose);
            reply(json{{"id", id}, {"type", "loaded"}, {"variant", nemotronVariantName(variant)}});
        } else if (type == "unload-nemotron") {
            try {
                context.nemotron.unload();
            } catch (const std::exception& e) {
                return writeError(id, std::string("unload-nemotron failed: ") + e.what());
            }
            reply(json{{"id", id}, {"type", "unloaded"}});
        } else if (type == "nemotron-language") {
            context.nemotron.setLanguage(request::text(request, "language"));
            reply(json{{"id", id}, {"type", "ok"}});
        } else if (type == "nemotron-stream-start") {
            const auto sid = extractStreamId(request);
            if (!sid) return writeError(id, "nemotron-stream-start requires streamId");
            applyNemotronLanguage(request, context);
            try {
                context.nemotron.startStream(*sid, verbose);
            } catch (const std::exception& e) {
                return writeError(id, std::string("nemotron-stream-start failed: ") + e.what());
            }
            reply(json{{"id", id}, {"type", "stream-started"}, {"streamId", *sid}, {"engine", "nemotron"}});
        } else if (type == "nemotron-stream-end") {
            const auto sid = extractStreamId(request);
            if (!sid) return writeError(id, "nemotron-stream-end requires streamId");
            const auto ended = context.nemotron.endStream(*sid, verbose);
            reply(json{{"type", "final"}, {"streamId", *sid}, {"text", ended.text}});
            reply(json{{"id", id},
                       {"type", "stream-ended"},
                       {"streamId", *sid},
                       {"text", ended.text},
                       {"samples", ended.samples},
                       {"chunkErrors", ended.chunkErrors},
                       {"finishFailed", ended.finishFailed}});
        } else if (type == "nemotron-transcribe") {
            const auto filePath = request::text(request, "filePath");
            if (!filePath) return writeError(id, "nemotron-transcribe requires filePath");
            const InputFileCleanup removeAfterReply(filePath, request::flag(request, "cleanup"));
            std::error_code ec;
            if (!std::filesystem::exists(*filePath, ec)) return writeError(id, "File not found: " + *filePath);
            applyNemotronLanguage(request, context);
            std::string text;
            try {
                text = context.nemotron.transcribeFile(*filePath, verbose);
            } catch (const std::exception& e) {
                return writeError(id, std::string("nemotron-transcribe failed: ") + e.what());
            }
            reply(json{{"id", id}, {"type", "result"}, {"text", text}});
        } else if (type == "stream-start") {
            if (!hasAsr) return writeError(id, "Daemon running in diarize-only mode — streaming is unavailable");
            if (isCtc) return writeError(id, "Streaming is not supported for the current model (TDT-only)");
            if (request::text(request, "mode") == std::optional<std::string>("rolling")) {
                const auto sid = extractStreamId(request);
                if (!sid) return writeError(id, "stream-start requires streamId");
                return handleRollingStart(id, *sid, context.rolling, context.loadedAsr->tdt, verbose, context.tasks);
            }
            handleStreamStart(id, request, context);
        } else if (type == "stream-end") {
            if (const auto sid = extractStreamId(request)) {
                if (auto rolling = context.rolling.remove(*sid)) {
                    const auto discard = request.find("discard");
                    return handleRollingEnd(id, rolling, discard != request.end() && discard->is_boolean() && discard->get<bool>(),
                                            verbose);
                }
            }
            handleStreamEnd(id, request, context);
        } else if (type == "load-vad") {
            if (context.vadHolder.isLoaded()) return reply(json{{"id", id}, {"type", "vad-loaded"}});
            reply(json{{"type", "status"}, {"message", "Loading voice activity detector..."}});
            std::shared_ptr<vocalith::VadManager> manager;
            try {
                manager = context.loadVad();
            } catch (const std::exception& e) {
                return writeError(id, std::string("load-vad failed: ") + e.what());
            }
            context.vadHolder.setManager(std::move(manager));
            reply(json{{"id", id}, {"type", "vad-loaded"}});
            if (verbose) logErr("VAD loaded");
        } else if (type == "unload-vad") {
            context.vadHolder.clear();
            reply(json{{"id", id}, {"type", "vad-unloaded"}});
            if (verbose) logErr("VAD unloaded");
        } else if (type == "vad-segment") {
            handleVadSegment(id, request::text(request, "filePath"), request::flag(request, "cleanup"), context);
        } else if (type == "load-diarizer") {
            const auto numSpeakers = readOptionalPositiveInt(find(request, "numSpeakers"));
            reply(json{{"type", "status"}, {"message", "Loading speaker diarization models..."}});
            try {
                context.diarization.offline.getOfflineDiarizer(numSpeakers, std::nullopt);
            } catch (const std::exception& e) {
                return writeError(id, std::string("load-diarizer failed: ") + e.what());
            }
            reply(json{{"id", id}, {"type", "diarizer-loaded"}});
            if (verbose) {
                logErr(numSpeakers ? "diarizer loaded (numSpeakers=" + std::to_string(*numSpeakers) + ")"
                                   : std::string("diarizer loaded (auto)"));
            }
        } else if (type == "unload-diarizer") {
            context.diarization.unloadDiarizer();
            reply(json{{"id", id}, {"type", "diarizer-unloaded"}});
            if (verbose) logErr("diarizer unloaded");
        } else if (type == "diarize") {
            if (!hasAsr) {
                return writeError(id, "Daemon running in diarize-only mode — use `diarize-segments` (this RPC bundles ASR)");
            }
            if (isCtc) return writeError(id, "Speaker diarization is not available with the Mandarin (CTC) model");
            handleDiarize(diarizeRequest(id, request, false), *context.loadedAsr, context.diarization, verbose);
        } else if (type == "diarize-spans") {
            handleDiarizeSpans(diarizeRequest(id, request, true), context.diarization);
        } else if (type == "diarize-segments") {
            const json* segments = find(request, "segments");
            handleDiarizeSegments(diarizeRequest(id, request, true), segments ? *segments : json(), context.diarization,
                                  verbose);
        } else {
            writeError(id, "Unknown command type: " + type);
        }
    } catch (const std::exception& e) {
        // A handler that slipped: the command still gets its one error reply.
        writeError(id, type + " failed: " + e.what());
    }
}

}  // namespace vocalith_run
