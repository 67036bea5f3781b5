#include "CommandEnvelope.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "CLIArguments.hpp"
#include "DiarizeCommands.hpp"
#include "NemotronCommands.hpp"
#include "Replies.hpp"
#include "StreamHandlers.hpp"
#include "Warmup.hpp"
#include "tavro/CommandReader.hpp"
#include "vad/VadManager.hpp"
#include "tavro/LogText.hpp"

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

namespace request {

const json* find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool boolean(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace request

namespace {

void pingCommand(const Command& c) { writeReply(json{{"id", c.id}, {"type", "pong"}}); }

void quitCommand(const Command& c) {
    writeReply(json{{"id", c.id}, {"type", "quitting"}});
    c.shouldQuit();
}

struct CommandEntry {
    std::string_view type;
    CommandHandler handler;
};

// In the order the types are matched.
constexpr CommandEntry kCommands[] = {
    {"ping", pingCommand},
    {"quit", quitCommand},
    {"warmup", warmupCommand},
    {"transcribe", transcribeCommand},
    {"load-eou", loadEouCommand},
    {"unload-eou", unloadEouCommand},
    {"load-nemotron", loadNemotronCommand},
    {"unload-nemotron", unloadNemotronCommand},
    {"nemotron-language", nemotronLanguageCommand},
    {"nemotron-stream-start", nemotronStreamStartCommand},
    {"nemotron-stream-end", nemotronStreamEndCommand},
    {"nemotron-transcribe", nemotronTranscribeCommand},
    {"stream-start", streamStartCommand},
    {"stream-end", streamEndCommand},
    {"load-vad", loadVadCommand},
    {"unload-vad", unloadVadCommand},
    {"vad-segment", vadSegmentCommand},
    {"load-diarizer", loadDiarizerCommand},
    {"unload-diarizer", unloadDiarizerCommand},
    {"diarize", diarizeCommand},
    {"diarize-spans", diarizeSpansCommand},
    {"diarize-segments", diarizeSegmentsCommand},
};

}  // namespace

CommandHandler findCommandHandler(std::string_view type) {
    for (const auto& entry : kCommands)
        if (entry.type == type) return entry.handler;
    return nullptr;
}

void handleCommand(std::span<const std::uint8_t> body, DaemonContext& context,
                   const std::function<void()>& shouldQuit) {
    json request;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (tavro::parseCommand(text, request) || !request.is_object()) {
        writeReply(json{{"type", "error"}, {"message", "Malformed command JSON"}});
        return;
    }
    const std::string id = request::text(request, "id").value_or("");
    const std::string type = request::text(request, "type").value_or("");
    const CommandHandler handler = findCommandHandler(type);
    // The host's word as a log shows it: a control or a bidirectional mark in it reads as an escape.
    if (!handler) return writeError(id, "Unknown command type: " + tavro::escapedForLog(type));
    try {
        handler(Command{request, id, type, context, shouldQuit});
    } catch (const std::exception& e) {
        // A handler that slipped: the command still gets its one error reply.
        writeError(id, type + " failed: " + e.what());
    }
}

}  // namespace vocalith_run
