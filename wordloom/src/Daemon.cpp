#include "Daemon.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <variant>

#include "AudioInput.hpp"
#include "CohereEngine.hpp"
#include "CohereLoadError.hpp"
#include "CohereTranscriber.hpp"
#include "StreamSession.hpp"
#include "mlx/Memory.hpp"
#include "tavro/CommandReader.hpp"
#include "tavro/Frame.hpp"
#include "tavro/HostPath.hpp"
#include "tavro/HostOutput.hpp"
#include "tavro/SerialQueue.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/JsonSeconds.hpp"
#include "tavro/LogText.hpp"

namespace wordloom {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void logLine(const std::string& message) { tavro::writeStderrLine("[wordloom] ", message); }

json segmentObject(const TranscribedSegment& s) {
    json o = {{"start", tavro::jsonSeconds(s.start)},
              {"end", tavro::jsonSeconds(s.end)},
              {"text", s.text},
              {"language", s.language}};
    if (s.languageConfidence) o["languageConfidence"] = *s.languageConfidence;
    return o;
}

json segmentObjects(const std::vector<TranscribedSegment>& segs) {
    json a = json::array();
    for (const auto& s : segs) a.push_back(segmentObject(s));
    return a;
}

// The "id" of a command as its replies carry it: the value, and for a number its text as received,
// so that 18446744073709551616 does not come back as 1.8446744073709552e+19.
struct CommandId {
    json value = nullptr;
    std::string numberText;
};

CommandId commandIdOf(const json& o, std::string_view text) {
    CommandId id;
    const auto it = o.find("id");
    if (it == o.end()) return id;
    id.value = *it;
    if (it->is_number())
        if (const auto raw = tavro::memberText(text, "id")) id.numberText = std::string(*raw);
    return id;
}

// `object` (which has no "id") with the id as its "id".
std::string replyLine(json object, const CommandId& id) {
    if (id.numberText.empty()) {
        object["id"] = id.value;
        return tavro::serializeJsonLine(object);
    }
    const std::string rest = tavro::serializeJsonLine(object);
    return "{\"id\":" + id.numberText + (rest.size() > 2 ? "," + rest.substr(1) : std::string("}"));
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The longest span a file job may name; beyond it times stop being sample positions.
constexpr double kMaxSpanSeconds = 1e7;
// Segments may overlap, but each is transcribed on its own: segments that name the file's audio
// more often than this are refused rather than encoded over and over.
constexpr double kSegmentAudioPerFile = 4.0;

}  // namespace

struct Daemon::State {
    TranscriptionEngine& engine;
    CohereTranscriber transcriber;
    Emitter emit;
    tavro::SerialQueue work{"cohere.work"};
    std::mutex stateLock;
    std::map<std::uint32_t, std::shared_ptr<StreamSession>> streams;
    bool tickScheduled = false;
    Clock::time_point nextTickNotBefore = Clock::time_point::min();
    std::map<std::uint32_t, std::string> lastSent;
    std::optional<std::string> recentLanguage;

    // One pending tick at most: this thread hands it to `work` when it is due.
    std::mutex timerLock;
    std::condition_variable timerWake;
    std::optional<Clock::time_point> tickDue;
    bool stopping = false;
    std::thread timer;

    State(TranscriptionEngine& e, Emitter em) : engine(e), transcriber(e), emit(std::move(em)) {
        timer = std::thread([this] { runTimer(); });
    }

    ~State() {
        {
            std::lock_guard lock(timerLock);
            stopping = true;
        }
        timerWake.notify_all();
        timer.join();
        // Blocks still queued run now, while everything they touch is alive; nothing can queue more.
        work.sync([] {});
    }

    void emitLine(const json& object) { emit(tavro::serializeJsonLine(object)); }
    void reply(const CommandId& id, json object) { emit(replyLine(std::move(object), id)); }

    void runTimer() {
        std::unique_lock lock(timerLock);
        while (!stopping) {
            if (!tickDue) {
                timerWake.wait(lock);
                continue;
            }
            if (timerWake.wait_until(lock, *tickDue, [&] { return stopping; })) break;
            if (tickDue && Clock::now() >= *tickDue) {
                tickDue.reset();
                work.async([this] { tick(); });
            }
        }
    }

    void scheduleTick(Clock::time_point due) {
        {
            std::lock_guard lock(timerLock);
            tickDue = due;
        }
        timerWake.notify_all();
    }

    LanguageOptions optionsFromJSON(const json& command) const {
        LanguageOptions opt;
        if (auto it = command.find("language"); it != command.end() && it->is_string()) {
            const auto requested = it->get<std::string>();
            if (!requested.empty() && requested != "auto") opt.language = requested;
        }
        if (auto it = command.find("candidates"); it != command.end() && it->is_array()) {
            std::vector<std::string> candidates;
            bool strings = true;
            for (const auto& candidate : *it) {
                if (!candidate.is_string()) {
                    strings = false;
                    break;
                }
                candidates.push_back(candidate.get<std::string>());
            }
            if (strings) opt.candidates = candidates;
        }
        if (auto it = command.find("prior"); it != command.end() && it->is_object())
            for (auto weight = it->begin(); weight != it->end(); ++weight)
                if (weight->is_number()) opt.prior[weight.key()] = weight->get<double>();
        if (auto it = command.find("fallback");
            it != command.end() && it->is_string() && !it->get<std::string>().empty())
            opt.fallback = it->get<std::string>();
        if (auto it = command.find("punctuation"); it != command.end() && it->is_boolean())
            opt.punctuation = it->get<bool>();
        if (auto it = command.find("maxChunkSeconds"); it != command.end() && it->is_number() && it->get<double>() > 0)
            opt.maxChunkSeconds = it->get<double>();
        return opt;
    }

    static bool hasFallbackKey(const json& o) {
        const auto it = o.find("fallback");
        return it != o.end() && it->is_string();
    }

    LanguageOptions resolveOptions(LanguageOptions o, bool fallbackKey) {
        const auto& supported = engine.config().supportedLanguages;
        if (!fallbackKey) {
            std::lock_guard lock(stateLock);
            if (recentLanguage) o.fallback = *recentLanguage;
        }
        if (o.language && !contains(supported, *o.language))
            throw CohereLoadError("unsupported language '" + *o.language + "'");
        std::vector<std::string> kept;
        for (const auto& c : o.candidates)
            if (contains(supported, c)) kept.push_back(c);
        o.candidates = kept;
        if (!contains(supported, o.fallback)) o.fallback = "en";
        return o;
    }

    void noteRecentLanguage(const TranscriptionResult& r) {
        for (const auto& s : r.segments)
            if (s.languageConfidence && *s.languageConfidence >= 0.85 && s.language == r.language) {
                std::lock_guard lock(stateLock);
                recentLanguage = r.language;
                return;
            }
    }

    // The id of a stream command; an error message when it is missing or outside 0 ... 2^32 - 1.
    static std::variant<std::uint32_t, std::string> streamIdOf(const json& o) {
        const auto it = o.find("streamId");
        if (it == o.end() || !it->is_number()) return std::string("streamId required");
        const double v = it->get<double>();
        if (!(v >= 0.0 && v < 4294967296.0)) return std::string("streamId out of range");
        return static_cast<std::uint32_t>(v);
    }

    void runFileJob(const json& command, const CommandId& id) {
        const auto tStart = Clock::now();
        try {
            const auto fp = command.find("filePath");
            if (fp == command.end() || !fp->is_string()) throw CohereLoadError("filePath required");
            // Used as sent or refused: cut at a NUL it would name another file.
            if (const auto unusable = tavro::unusablePath("filePath", fp->get_ref<const std::string&>()))
                throw CohereLoadError(*unusable);
            const LanguageOptions options = resolveOptions(optionsFromJSON(command), hasFallbackKey(command));
            std::optional<std::vector<std::pair<double, double>>> spans;
            if (auto seg = command.find("segments"); seg != command.end() && seg->is_array()) {
                bool arrays = std::all_of(seg->begin(), seg->end(), [](const json& entry) { return entry.is_array(); });
                if (arrays) {
                    spans.emplace();
                    for (const auto& item : *seg) {
                        if (item.size() < 2 || !item[0].is_number() || !item[1].is_number()) continue;
                        const double startSeconds = item[0].get<double>(), endSeconds = item[1].get<double>();
                        if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds) || startSeconds < 0 ||
                            endSeconds < 0 || startSeconds > kMaxSpanSeconds || endSeconds > kMaxSpanSeconds)
                            throw CohereLoadError("segment out of range");
                        if (startSeconds < endSeconds) spans->emplace_back(startSeconds, endSeconds);
                    }
                }
            }
            // Read as the chunks move forward: the file's length costs nothing held.
            AudioFileWindows samples(fp->get<std::string>(), engine.config().sampleRate);
            if (spans) {
                // The sample ranges the transcriber will take: rounded and kept inside the buffer.
                const double rate = static_cast<double>(engine.config().sampleRate),
                             count = static_cast<double>(samples.total());
                double named = 0.0;
                for (const auto& [start, end] : *spans)
                    named += std::max(0.0, std::min(std::round(end * rate), count) -
                                               std::clamp(std::round(start * rate), 0.0, count));
                if (named > kSegmentAudioPerFile * count) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "the segments name %.1f s of audio, more than %g times the file's %.1f s",
                                  named / rate, kSegmentAudioPerFile, count / rate);
                    throw CohereLoadError(text);
                }
            }
            const auto tDecode = Clock::now();
            const TranscriptionResult result = transcriber.transcribe(samples, options, spans);
            noteRecentLanguage(result);
            const auto now = Clock::now();
            reply(id, {{"type", "result"},
                       {"text", result.text},
                       {"language", result.language},
                       {"segments", segmentObjects(result.segments)},
                       {"timings",
                        {{"audioSeconds",
                          static_cast<double>(samples.total()) / static_cast<double>(engine.config().sampleRate)},
                         {"decodeSeconds", secondsBetween(tDecode, now)},
                         {"totalSeconds", secondsBetween(tStart, now)}}}});
        } catch (const std::exception& error) {
            reply(id, {{"type", "error"}, {"message", error.what()}});
        } catch (...) {
            reply(id, {{"type", "error"}, {"message", "transcription failed"}});
        }
    }

    void handleAudio(std::uint32_t streamId, std::span<const std::uint8_t> payload) {
        const auto samples = decodePCM(payload, "s16");
        std::unique_lock lock(stateLock);
        const auto it = streams.find(streamId);
        if (it == streams.end()) return;
        it->second->enqueue(samples);
        if (tickScheduled) return;
        tickScheduled = true;
        const auto due = std::max(nextTickNotBefore, Clock::now());
        lock.unlock();
        scheduleTick(due);
    }

    void tick() {
        std::vector<std::shared_ptr<StreamSession>> snapshot;
        {
            std::lock_guard lock(stateLock);
            for (const auto& [id, s] : streams) snapshot.push_back(s);
        }
        double longest = 0.0;
        for (const auto& s : snapshot) {
            {
                std::lock_guard lock(stateLock);
                const auto it = streams.find(s->id());
                if (it == streams.end() || it->second != s) continue;
            }
            std::optional<StreamUpdate> update;
            try {
                update = s->poll();
            } catch (const std::exception& e) {
                streamFailed(s, e.what());
                continue;
            } catch (...) {
                streamFailed(s, "stream decoding failed");
                continue;
            }
            if (!update) continue;
            longest = std::max(longest, s->lastDecodeSeconds());
            const std::string signature = update->finalText + "\x1f" + update->nonFinalText;
            if (!update->commit && lastSent.count(s->id()) && lastSent[s->id()] == signature) continue;
            lastSent[s->id()] = signature;
            json line = {{"type", "partial"},
                         {"streamId", s->id()},
                         {"finalText", update->finalText},
                         {"nonFinalText", update->nonFinalText}};
            if (update->commit) line["commit"] = segmentObject(*update->commit);
            emitLine(line);
        }
        const double interval = 1.2 * longest;
        platform::mlx::clearCache();
        std::unique_lock lock(stateLock);
        nextTickNotBefore = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(std::max(interval, 0.35)));
        tickScheduled = false;
        for (const auto& [id, s] : streams)
            if (s->hasWork()) tickScheduled = true;
        if (!tickScheduled) return;
        const auto due = nextTickNotBefore;
        lock.unlock();
        scheduleTick(due);
    }

    // A stream whose decoding threw ends with an error event of its own; the others go on.
    void streamFailed(const std::shared_ptr<StreamSession>& s, const std::string& message) {
        {
            std::lock_guard lock(stateLock);
            if (const auto it = streams.find(s->id()); it != streams.end() && it->second == s) streams.erase(it);
        }
        lastSent.erase(s->id());
        emitLine({{"type", "error"}, {"streamId", s->id()}, {"message", message}});
    }

    void finishStream(std::uint32_t streamId, const CommandId& id) {
        std::shared_ptr<StreamSession> s;
        {
            std::lock_guard lock(stateLock);
            if (auto it = streams.find(streamId); it != streams.end()) {
                s = it->second;
                streams.erase(it);
            }
        }
        lastSent.erase(streamId);
        if (!s) {
            reply(id, {{"type", "error"}, {"message", "no stream " + std::to_string(streamId)}});
            return;
        }
        TranscriptionResult r;
        try {
            r = s->finish();
        } catch (const std::exception& e) {
            reply(id, {{"type", "error"}, {"streamId", streamId}, {"message", e.what()}});
            return;
        } catch (...) {
            reply(id, {{"type", "error"}, {"streamId", streamId}, {"message", "stream decoding failed"}});
            return;
        }
        noteRecentLanguage(r);
        platform::mlx::clearCache();
        reply(id, {{"type", "stream-final"},
                   {"streamId", streamId},
                   {"text", r.text},
                   {"language", r.language},
                   {"segments", segmentObjects(r.segments)},
                   {"audioSeconds",
                    static_cast<double>(s->totalSamples()) / static_cast<double>(engine.config().sampleRate)}});
    }

    // False when the daemon is to stop ("quit").
    // `o` parsed from `text`.
    bool handleCommand(const json& o, std::string_view text) {
        const std::string name = o.contains("type") && o["type"].is_string() ? o["type"].get<std::string>() : "";
        const CommandId id = commandIdOf(o, text);
        if (name == "ping") {
            reply(id, {{"type", "pong"}});
        } else if (name == "quit") {
            return false;
        } else if (name == "transcribe-file") {
            work.async([this, o, id] { runFileJob(o, id); });
        } else if (name == "stream-start" || name == "stream-finish" || name == "stream-close") {
            const auto sid = streamIdOf(o);
            if (const auto* why = std::get_if<std::string>(&sid)) {
                reply(id, {{"type", "error"}, {"message", *why}});
                return true;
            }
            const std::uint32_t streamId = std::get<std::uint32_t>(sid);
            if (name == "stream-start") {
                LanguageOptions options;
                try {
                    options = resolveOptions(optionsFromJSON(o), hasFallbackKey(o));
                } catch (const std::exception& e) {
                    reply(id, {{"type", "error"}, {"message", e.what()}});
                    return true;
                }
                auto session = std::make_shared<StreamSession>(streamId, options, transcriber);
                {
                    std::lock_guard lock(stateLock);
                    streams[streamId] = session;
                }
                reply(id, {{"type", "ok"}});
            } else if (name == "stream-finish") {
                work.async([this, streamId, id] { finishStream(streamId, id); });
            } else {
                {
                    std::lock_guard lock(stateLock);
                    streams.erase(streamId);
                }
                reply(id, {{"type", "ok"}});
            }
        } else {
            reply(id, {{"type", "error"}, {"message", "unknown command '" + tavro::escapedForLog(name) + "'"}});
        }
        return true;
    }
};

Daemon::Daemon(TranscriptionEngine& engine, Emitter emit) : state_(std::make_unique<State>(engine, std::move(emit))) {}

Daemon::~Daemon() = default;

void Daemon::announceReady(double loadMs) {
    auto& engine = state_->engine;
    const auto t1 = Clock::now();
    std::mt19937 rng(std::random_device{}());
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    std::vector<float> audio(static_cast<std::size_t>(2 * engine.config().sampleRate));
    for (auto& x : audio) x = noise(rng);
    EncodedAudio encoded = engine.encode(audio);
    engine.detectLanguage(encoded, {}, {});
    engine.greedyDecode(encoded, "en", true);
    platform::mlx::clearCache();
    const double warmupMs = secondsBetween(t1, Clock::now()) * 1000.0;
    state_->emitLine({{"type", "ready"},
                      {"loadMs", loadMs},
                      {"warmupMs", warmupMs},
                      {"languages", engine.config().supportedLanguages}});
    char line[96];
    std::snprintf(line, sizeof line, "ready (load %.0f ms, warm-up %.0f ms)", loadMs, warmupMs);
    logLine(line);
}

int Daemon::serve(int fd) {
    // Every reply is written however slowly the host reads. Past the writer's bound nothing more is
    // read, so a host that stops reading holds back its own commands and audio rather than filling
    // our memory.
    // The end of input (or a failed read) ends the daemon once every job asked for has answered.
    const auto endOfInput = [&] {
        state_->work.sync([] {});
        return 0;
    };
    while (true) {
        tavro::stdoutWriter().waitForRoom();
        tavro::FrameHeader header;
        try {
            header = tavro::readFrameHeader(fd);
        } catch (const tavro::FrameReadError&) {
            return endOfInput();
        }
        try {
            if (header.length > tavro::kMaxFrameLength) {
                // Skipped in bounded pieces so the stream stays in step without holding the payload.
                for (std::uint64_t left = header.length; left > 0;) {
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 16));
                    tavro::readExact(fd, n);
                    left -= n;
                }
                state_->emitLine({{"type", "error"}, {"message", "frame too large: " + std::to_string(header.length)}});
                continue;
            }
            const std::vector<std::uint8_t> payload = tavro::readExact(fd, header.length);
            if (header.rawType == 2) {
                if (const auto sid = tavro::audioStreamId(payload)) state_->handleAudio(*sid, tavro::audioPcm(payload));
            } else if (header.rawType == 1) {
                json o;
                const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
                if (tavro::parseCommand(text, o) || !o.is_object()) {
                    state_->emitLine({{"type", "error"}, {"message", "bad JSON command"}});
                } else if (!state_->handleCommand(o, text)) {
                    return 0;  // "quit": what is queued or running is abandoned
                }
            } else {
                state_->emitLine(
                    {{"type", "error"}, {"message", "unknown frame type " + std::to_string(header.rawType)}});
            }
        } catch (const tavro::FrameReadError&) {
            return endOfInput();
        }
    }
}

namespace {

// Standard output of the daemon process. A line is handed to the writer without waiting for it to
// go out. Once closed no further line is taken, and the lines taken before are written whole, so
// the host never reads half a line.
struct DaemonProcessOutput {
    std::mutex gate;
    bool closed = false;

    void emit(const std::string& line) {
        std::lock_guard lock(gate);
        if (!closed) tavro::stdoutWriter().postText(line);
    }

    // Ends the process without unwinding: the work thread may still be inside the engine, which
    // therefore must never be destroyed under it.
    [[noreturn]] void endProcess(int status) {
        {
            std::lock_guard lock(gate);
            closed = true;
        }
        tavro::stdoutWriter().drain();
        std::_Exit(status);
    }
};

}  // namespace

void runDaemon(const std::string& modelDirectory) {
    // Only a host that is gone (or an output that fails) ends us early, saying what it cost.
    tavro::endWhenOutputLost("[wordloom] ");
    DaemonProcessOutput output;
    const auto emit = [&output](const json& object) { output.emit(tavro::serializeJsonLine(object)); };

    platform::mlx::setCacheLimit(268435456);
    const auto t0 = Clock::now();
    std::shared_ptr<CohereEngine> engine;
    try {
        engine = CohereEngine::load(modelDirectory);
    } catch (const std::exception& e) {
        emit({{"type", "error"}, {"message", std::string("load failed: ") + e.what()}, {"fatal", true}});
        output.endProcess(2);
    }
    const double loadMs = secondsBetween(t0, Clock::now()) * 1000.0;
    Daemon daemon(*engine, [&output](const std::string& line) { output.emit(line); });
    try {
        daemon.announceReady(loadMs);
    } catch (const std::exception& e) {
        // The warm-up is the first use of the model: a model that cannot run failed to load.
        emit({{"type", "error"}, {"message", std::string("load failed: ") + e.what()}, {"fatal", true}});
        output.endProcess(2);
    }
    output.endProcess(daemon.serve(0));
}

}  // namespace wordloom
