#include "DiarizeCommands.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "CommandEnvelope.hpp"
#include "tavro/HostPath.hpp"
#include "Log.hpp"
#include "Replies.hpp"
#include "SpeakerAlignment.hpp"
#include "UnicodeText.hpp"
#include "asr/AsrManager.hpp"
#include "tavro/JsonSeconds.hpp"

namespace vocalith_run {

using nlohmann::json;

namespace {

void writePreparing() { writeReply(json{{"type", "status"}, {"message", "Preparing speaker diarization models..."}}); }

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Runs last of all: no diarization command leaves a diarizer loaded.
class UnloadAtEnd {
public:
    explicit UnloadAtEnd(DiarizationEngines& engines) : engines_(engines) {}
    ~UnloadAtEnd() { engines_.unloadDiarizer(); }
    UnloadAtEnd(const UnloadAtEnd&) = delete;
    UnloadAtEnd& operator=(const UnloadAtEnd&) = delete;

private:
    DiarizationEngines& engines_;
};

json spansJson(const std::vector<SpeakerSpan>& spans) {
    json out = json::array();
    for (const auto& s : spans) {
        out.push_back(json{{"start", tavro::jsonSeconds(s.startTimeSeconds)},
                           {"end", tavro::jsonSeconds(s.endTimeSeconds)},
                           {"speaker", s.speakerId}});
    }
    return out;
}

json segmentsJson(const std::vector<DiarizedSegment>& segments) {
    json out = json::array();
    for (const auto& s : segments)
        out.push_back(json{{"start", tavro::jsonSeconds(s.start)},
                           {"end", tavro::jsonSeconds(s.end)},
                           {"text", s.text},
                           {"speaker", s.speaker}});
    return out;
}

const char* engineName(DiarizerEngine engine) {
    return engine == DiarizerEngine::nemotron3 ? "nemotron3" : "community1";
}

std::string countName(std::optional<std::int64_t> n) { return n ? std::to_string(*n) : "auto"; }

std::set<std::string> distinctSpeakers(const std::vector<SpeakerSpan>& spans) {
    std::set<std::string> ids;
    for (const auto& s : spans) ids.insert(s.speakerId);
    return ids;
}

std::string twoDecimals(float v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(v));
    return buffer;
}

// Every path of the request is used as sent or the request is refused, before anything is read,
// run or removed.
bool refusesUnusablePaths(const DiarizeRequest& r) {
    return refuseUnusablePath(r.id, "filePath", r.filePath) ||
           refuseUnusablePath(r.id, "nemotron3ModelDir", r.nemotron3Dir) ||
           refuseUnusablePath(r.id, "probsPath", r.nemotron3.probsPath);
}

}  // namespace

void handleDiarize(const DiarizeRequest& request, const LoadedAsr& loadedAsr, DiarizationEngines& engines,
                   bool verbose) {
    const UnloadAtEnd unload(engines);
    if (loadedAsr.isCtc() || !loadedAsr.tdt)
        return writeError(request.id, "Speaker diarization is TDT-only (current model is CTC zh-CN)");
    if (!request.filePath) return writeError(request.id, "diarize requires filePath");
    if (refusesUnusablePaths(request)) return;
    const tavro::InputFileCleanup removeAfterReply(request.filePath, request.cleanup, kLogPrefix);
    const std::string& path = *request.filePath;
    if (!fileExists(path)) return writeError(request.id, "File not found: " + path);
    const Nemotron3Options defaults;
    if (!engines.isLoaded(request.engine, request.numSpeakers, request.maxSpeakers, request.nemotron3Dir))
        writePreparing();

    auto asr = loadedAsr.tdt;
    auto transcription = std::async(std::launch::async, [asr, path] {
        auto state = vocalith::TdtDecoderState::make(2);
        return asr->transcribe(std::filesystem::path(path), state);
    });
    std::vector<SpeakerSpan> spans;
    try {
        spans = engines.diarizeSpans(path, request.numSpeakers, request.maxSpeakers, request.engine,
                                     request.nemotron3Dir, defaults);
    } catch (const std::exception& error) {
        try {
            transcription.get();  // its outcome is of no interest now, but it must have ended
        } catch (...) {
        }
        return writeError(request.id, std::string("diarize failed: ") + error.what());
    }
    vocalith::ASRResult result;
    try {
        result = transcription.get();
    } catch (const std::exception& error) {
        return writeError(request.id, std::string("diarize failed: ") + error.what());
    }
    if (verbose) {
        std::string ids;
        for (const auto& speaker : distinctSpeakers(spans)) ids += (ids.empty() ? "\"" : ", \"") + speaker + "\"";
        logErr(std::string("diarize raw (") + engineName(request.engine) +
               ", numSpeakers=" + countName(request.numSpeakers) + "): " + std::to_string(spans.size()) +
               " segments, " + std::to_string(distinctSpeakers(spans).size()) + " unique speakers: [" + ids + "]");
        for (std::size_t i = 0; i < spans.size() && i < 20; ++i) {
            logErr("  seg[" + std::to_string(i) + "] speaker=" + spans[i].speakerId + " start=" +
                   twoDecimals(spans[i].startTimeSeconds) + "s end=" + twoDecimals(spans[i].endTimeSeconds) + "s");
        }
    }
    const std::vector<vocalith::TokenTiming> tokens =
        result.tokenTimings.value_or(std::vector<vocalith::TokenTiming>{});
    const auto segments = alignTokensToSpeakers(tokens, spans, result.text);
    json words = json::array();
    // Words, not pieces, as every timed reply gives them.
    for (const auto& timing : vocalith::buildWordTimings(tokens))
        words.push_back(json{{"word", timing.word},
                             {"start", tavro::jsonSeconds(timing.startTime)},
                             {"end", tavro::jsonSeconds(timing.endTime)}});
    writeReply(json{{"id", request.id},
                    {"type", "diarize-result"},
                    {"text", result.text},
                    {"segments", segmentsJson(segments)},
                    {"words", std::move(words)},
                    {"spans", spansJson(spans)}});
    if (verbose) {
        logErr("diarize " + request.id + " ok (" + std::to_string(segments.size()) + " speaker-merged segments, " +
               std::to_string(spans.size()) + " raw speaker-runs)");
    }
}

void handleDiarizeSpans(const DiarizeRequest& r, DiarizationEngines& engines) {
    const UnloadAtEnd unload(engines);
    if (!r.filePath) return writeError(r.id, "diarize-spans requires filePath");
    if (refusesUnusablePaths(r)) return;
    const tavro::InputFileCleanup removeAfterReply(r.filePath, r.cleanup, kLogPrefix);
    if (!fileExists(*r.filePath)) return writeError(r.id, "File not found: " + *r.filePath);
    std::vector<SpeakerSpan> spans;
    try {
        spans = engines.diarizeSpans(*r.filePath, r.numSpeakers, r.maxSpeakers, r.engine, r.nemotron3Dir, r.nemotron3);
    } catch (const std::exception& e) {
        return writeError(r.id, std::string("diarize-spans failed: ") + e.what());
    }
    writeReply(json{{"id", r.id},
                    {"type", "diarize-result"},
                    {"text", ""},
                    {"segments", json::array()},
                    {"spans", spansJson(spans)}});
}

void handleDiarizeSegments(const DiarizeRequest& request, const json& rawSegments, DiarizationEngines& engines,
                           bool verbose) {
    const UnloadAtEnd unload(engines);
    if (!request.filePath) return writeError(request.id, "diarize-segments requires filePath");
    if (refusesUnusablePaths(request)) return;
    const tavro::InputFileCleanup removeAfterReply(request.filePath, request.cleanup, kLogPrefix);
    if (!fileExists(*request.filePath)) return writeError(request.id, "File not found: " + *request.filePath);
    std::vector<InputSegment> segments;
    if (rawSegments.is_array()) {
        for (const auto& element : rawSegments) {
            if (!element.is_object()) continue;
            auto at = [&](const char* key) -> const json* {
                const auto it = element.find(key);
                return it == element.end() ? nullptr : &*it;
            };
            const auto start = readDouble(at("start"));
            if (!start) continue;
            const auto end = readDouble(at("end"));
            if (!end || !(*end >= *start)) continue;
            const json* text = at("text");
            segments.push_back(InputSegment{*start, *end, text && text->is_string() ? text->get<std::string>() : ""});
        }
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const InputSegment& a, const InputSegment& b) { return a.start < b.start; });
    if (segments.empty()) return writeError(request.id, "diarize-segments requires a non-empty segments array");
    if (!engines.isLoaded(request.engine, request.numSpeakers, request.maxSpeakers, request.nemotron3Dir))
        writePreparing();
    std::vector<SpeakerSpan> spans;
    try {
        spans = engines.diarizeSpans(*request.filePath, request.numSpeakers, request.maxSpeakers, request.engine,
                                     request.nemotron3Dir, request.nemotron3);
    } catch (const std::exception& error) {
        return writeError(request.id, std::string("diarize-segments failed: ") + error.what());
    }
    if (verbose) {
        logErr(std::string("diarize-segments raw (") + engineName(request.engine) +
               ", numSpeakers=" + countName(request.numSpeakers) + "): " + std::to_string(spans.size()) + " spans, " +
               std::to_string(distinctSpeakers(spans).size()) + " speakers; " + std::to_string(segments.size()) +
               " caller segments");
    }
    const auto aligned = alignSegmentsToSpeakers(segments, spans);
    std::string text;
    for (std::size_t i = 0; i < aligned.size(); ++i) text += (i ? " " : "") + aligned[i].text;
    writeReply(json{{"id", request.id},
                    {"type", "diarize-result"},
                    {"text", unicode::trimBlanks(text)},
                    {"segments", segmentsJson(aligned)},
                    {"spans", spansJson(spans)}});
    if (verbose)
        logErr("diarize-segments " + request.id + " ok (" + std::to_string(aligned.size()) +
               " speaker-merged segments)");
}

namespace {

DiarizeRequest diarizeRequest(const Command& c, bool withNemotron3Options) {
    DiarizeRequest r;
    r.id = c.id;
    r.filePath = request::text(c.request, "filePath");
    r.cleanup = request::boolean(c.request, "cleanup");
    r.numSpeakers = readOptionalPositiveInt(request::find(c.request, "numSpeakers"));
    r.maxSpeakers = readOptionalPositiveInt(request::find(c.request, "maxSpeakers"));
    r.engine = diarizerEngine(request::find(c.request, "diarizer"));
    r.nemotron3Dir = request::text(c.request, "nemotron3ModelDir");
    if (withNemotron3Options) r.nemotron3 = Nemotron3Options::from(request::find(c.request, "nemotron3"));
    return r;
}

}  // namespace

void loadDiarizerCommand(const Command& c) {
    const auto numSpeakers = readOptionalPositiveInt(request::find(c.request, "numSpeakers"));
    writeReply(json{{"type", "status"}, {"message", "Loading speaker diarization models..."}});
    try {
        c.context.diarization.offline.getOfflineDiarizer(numSpeakers, std::nullopt);
    } catch (const std::exception& e) {
        return writeError(c.id, std::string("load-diarizer failed: ") + e.what());
    }
    writeReply(json{{"id", c.id}, {"type", "diarizer-loaded"}});
    if (c.verbose()) {
        logErr(numSpeakers ? "diarizer loaded (numSpeakers=" + std::to_string(*numSpeakers) + ")"
                           : std::string("diarizer loaded (auto)"));
    }
}

void unloadDiarizerCommand(const Command& c) {
    c.context.diarization.unloadDiarizer();
    writeReply(json{{"id", c.id}, {"type", "diarizer-unloaded"}});
    if (c.verbose()) logErr("diarizer unloaded");
}

void diarizeCommand(const Command& c) {
    if (!c.hasAsr()) {
        return writeError(c.id, "Daemon running in diarize-only mode — use `diarize-segments` (this RPC bundles ASR)");
    }
    if (c.isCtc()) return writeError(c.id, "Speaker diarization is not available with the Mandarin (CTC) model");
    handleDiarize(diarizeRequest(c, false), *c.context.loadedAsr, c.context.diarization, c.verbose());
}

void diarizeSpansCommand(const Command& c) { handleDiarizeSpans(diarizeRequest(c, true), c.context.diarization); }

void diarizeSegmentsCommand(const Command& c) {
    const json* segments = request::find(c.request, "segments");
    handleDiarizeSegments(diarizeRequest(c, true), segments ? *segments : json(), c.context.diarization, c.verbose());
}

}  // namespace vocalith_run
