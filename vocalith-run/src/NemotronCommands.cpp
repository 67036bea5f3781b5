#include "NemotronCommands.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "Log.hpp"
#include "tavro/HostPath.hpp"
#include "Replies.hpp"

namespace vocalith_run {

using nlohmann::json;

namespace {

void applyNemotronLanguage(const json& request, DaemonContext& context) {
    if (const auto language = request::text(request, "language")) context.nemotron.setLanguage(language);
}

}  // namespace

void loadNemotronCommand(const Command& c) {
    const auto modelDir = request::text(c.request, "modelDir");
    if (!modelDir || modelDir->empty()) return writeError(c.id, "load-nemotron requires modelDir");
    if (refuseUnusablePath(c.id, "modelDir", modelDir)) return;
    const NemotronVariant variant = parseNemotronVariant(request::text(c.request, "variant"));
    try {
        c.context.nemotron.load(*modelDir, variant, request::text(c.request, "language"), c.verbose());
    } catch (const std::exception& e) {
        return writeError(c.id, std::string("load-nemotron failed: ") + e.what());
    }
    c.context.nemotron.warmup(c.verbose());
    writeReply(json{{"id", c.id}, {"type", "loaded"}, {"variant", nemotronVariantName(variant)}});
}

void unloadNemotronCommand(const Command& c) {
    try {
        c.context.nemotron.unload();
    } catch (const std::exception& e) {
        return writeError(c.id, std::string("unload-nemotron failed: ") + e.what());
    }
    writeReply(json{{"id", c.id}, {"type", "unloaded"}});
}

void nemotronLanguageCommand(const Command& c) {
    c.context.nemotron.setLanguage(request::text(c.request, "language"));
    writeReply(json{{"id", c.id}, {"type", "ok"}});
}

void nemotronStreamStartCommand(const Command& c) {
    const auto sid = extractStreamId(c.request);
    if (!sid) return writeError(c.id, "nemotron-stream-start requires streamId");
    applyNemotronLanguage(c.request, c.context);
    try {
        c.context.nemotron.startStream(*sid, c.verbose());
    } catch (const std::exception& e) {
        return writeError(c.id, std::string("nemotron-stream-start failed: ") + e.what());
    }
    writeReply(json{{"id", c.id}, {"type", "stream-started"}, {"streamId", *sid}, {"engine", "nemotron"}});
}

void nemotronStreamEndCommand(const Command& c) {
    const auto sid = extractStreamId(c.request);
    if (!sid) return writeError(c.id, "nemotron-stream-end requires streamId");
    const auto ended = c.context.nemotron.endStream(*sid, c.verbose());
    writeReply(json{{"type", "final"}, {"streamId", *sid}, {"text", ended.text}});
    writeReply(json{{"id", c.id},
                    {"type", "stream-ended"},
                    {"streamId", *sid},
                    {"text", ended.text},
                    {"samples", ended.samples},
                    {"chunkErrors", ended.chunkErrors},
                    {"finishFailed", ended.finishFailed}});
}

void nemotronTranscribeCommand(const Command& c) {
    const auto filePath = request::text(c.request, "filePath");
    if (!filePath) return writeError(c.id, "nemotron-transcribe requires filePath");
    if (refuseUnusablePath(c.id, "filePath", filePath)) return;
    const tavro::InputFileCleanup removeAfterReply(filePath, request::boolean(c.request, "cleanup"), kLogPrefix);
    std::error_code ec;
    if (!std::filesystem::exists(*filePath, ec)) return writeError(c.id, "File not found: " + *filePath);
    applyNemotronLanguage(c.request, c.context);
    std::string text;
    try {
        text = c.context.nemotron.transcribeFile(*filePath, c.verbose());
    } catch (const std::exception& e) {
        return writeError(c.id, std::string("nemotron-transcribe failed: ") + e.what());
    }
    writeReply(json{{"id", c.id}, {"type", "result"}, {"text", text}});
}

}  // namespace vocalith_run
