// Many dictation streams into one vocalith-run daemon, as the host sends them: each stream opens
// with "stream-start", sends its audio in 20 ms frames at a given multiple of real time and ends
// with "stream-end". The daemon runs with the stand-in batch and end-of-utterance models (and the
// stand-in voice activity detector), pinned to two cores. Printed: the worst and median lag of a
// stream's "final" after the moment its audio ended, the daemon's CPU time per second of audio
// and its peak resident memory. With --window W, also the CPU per second of audio over the first
// and the last W seconds of the streams: a chunk late in a long stream must cost what an early
// one does. Each window ends with a "ping" whose "pong" says the daemon has handled every frame
// before it, so the figures are the work of those frames whatever the daemon's lag. --engine picks
// the stream road: "eou" (the default), "rolling" (rolling-window streams over the batch
// recognizer), "nemotron-en" or "nemotron-multilingual" (the daemon's one Nemotron stream, with
// the speech stand-ins, which say a word piece on every loud frame). --callgrind runs the daemon
// under valgrind's callgrind and adds the instructions it ran per second of audio in the two
// windows, which other work on the machine does not blur (the lags then mean nothing).
//
//   vocalith_run_dictation_bench [--streams N] [--speed X] [--seconds S] [--chunk-ms M] [--no-vad]
//                                [--preview] [--window W] [--engine E] [--callgrind] [--cpus A,B]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/AudioFixtures.hpp"
#include "testsupport/Callgrind.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;

namespace {

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;  // 20 ms, as a microphone delivers them

struct Options {
    int streams = 16;
    double speed = 4;
    double seconds = 24;
    int chunkMs = 320;
    bool vad = true;
    bool preview = false;
    double window = 0;      // seconds of audio at each end of the streams whose CPU is reported
    std::string engine = "eou";
    bool callgrind = false;
    std::vector<int> cpus;  // the daemon's cores; by default the first two this program may use
};

void usage() {
    std::fprintf(stderr,
                 "usage: vocalith_run_dictation_bench [--streams N] [--speed X] [--seconds S] [--chunk-ms M] "
                 "[--no-vad] [--preview] [--window W] [--engine eou|rolling|nemotron-en|nemotron-multilingual] "
                 "[--callgrind] [--cpus A,B]\n");
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        try {
            if (a == "--streams") {
                o.streams = std::stoi(value().value());
            } else if (a == "--speed") {
                o.speed = std::stod(value().value());
            } else if (a == "--seconds") {
                o.seconds = std::stod(value().value());
            } else if (a == "--chunk-ms") {
                o.chunkMs = std::stoi(value().value());
            } else if (a == "--no-vad") {
                o.vad = false;
            } else if (a == "--preview") {
                o.preview = true;
            } else if (a == "--callgrind") {
                o.callgrind = true;
            } else if (a == "--engine") {
                o.engine = value().value();
            } else if (a == "--window") {
                o.window = std::stod(value().value());
            } else if (a == "--cpus") {
                std::stringstream list(value().value());
                for (std::string cpu; std::getline(list, cpu, ',');) o.cpus.push_back(std::stoi(cpu));
            } else {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (o.streams < 1 || !(o.speed > 0) || !(o.seconds >= 1)) return std::nullopt;
    if (!(o.window >= 0) || 2 * o.window > o.seconds || (o.callgrind && !(o.window > 0))) return std::nullopt;
    if (o.engine != "eou" && o.engine != "rolling" && o.engine != "nemotron-en" && o.engine != "nemotron-multilingual") {
        return std::nullopt;
    }
    // The daemon holds one Nemotron stream at a time.
    if (o.engine.starts_with("nemotron") && o.streams != 1) return std::nullopt;
    return o;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
    return v[at];
}

// The events of the daemon's output, read on a thread of their own as they come.
class Events {
public:
    explicit Events(ProcessDriver& daemon) : daemon_(daemon), reader_([this] { loop(); }) {}
    ~Events() {
        stop_ = true;
        reader_.join();
    }
    std::optional<Clock::time_point> finalAt(std::uint32_t sid) const {
        std::lock_guard lock(mutex_);
        const auto it = finals_.find(sid);
        if (it == finals_.end()) return std::nullopt;
        return it->second;
    }
    bool seen(const std::string& type) const {
        std::lock_guard lock(mutex_);
        return types_.count(type) > 0;
    }
    bool answered(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return ids_.count(id) > 0;
    }
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    void loop() {
        while (!stop_) {
            const auto line = daemon_.readLine(std::chrono::milliseconds(100));
            if (!line) {
                if (daemon_.stdoutClosed()) return;
                continue;
            }
            const auto now = Clock::now();
            const json event = json::parse(*line, nullptr, false);
            if (!event.is_object()) continue;
            std::lock_guard lock(mutex_);
            const std::string type = event.value("type", "");
            ++types_[type];
            // A rolling stream ends with "stream-ended"; the others write "final" just before it.
            if (type == "final" || type == "stream-ended") finals_.emplace(event.value("streamId", 0u), now);
            if (const auto id = event.find("id"); id != event.end() && id->is_string()) ids_.insert(id->get<std::string>());
            if (type == "error") errors_.push_back(*line);
        }
    }

    ProcessDriver& daemon_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Clock::time_point> finals_;
    std::map<std::string, int> types_;
    std::set<std::string> ids_;
    std::vector<std::string> errors_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse(argc, argv);
    if (!parsed) {
        usage();
        return 2;
    }
    Options o = *parsed;

    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return 1;
    if (o.cpus.empty()) {
        for (int c = 0; c < CPU_SETSIZE && o.cpus.size() < 2; ++c)
            if (CPU_ISSET(c, &mine)) o.cpus.push_back(c);
    }
    cpu_set_t daemonCpus;
    CPU_ZERO(&daemonCpus);
    for (int c : o.cpus) CPU_SET(c, &daemonCpus);

    const fs::path models(TAVRO_TEST_MODELS_DIR);
    TempDir home;
    ProcessOptions options;
    options.args = {"--daemon", "--asr-model-dir", (models / "parakeet" / "parakeet-tdt-0.6b-v3").string(),
                    "--eou-model-dir", (models / "eou" / "energy" / "parakeet-eou-streaming").string()};
    // A private model cache and a hub where nothing listens: nothing leaves the machine.
    options.env = {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path()}, {"REGISTRY_URL", "http://127.0.0.1:9"},
                   {"MODEL_REGISTRY_URL", std::nullopt}};
    if (o.vad) {
        const fs::path cached = fs::path(home.path()) / "Vocalith" / "Models" / "silero-vad";
        fs::create_directories(cached);
        fs::copy(models / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
                 cached / "silero-vad-unified-256ms-v6.2.1.mlmodelc", fs::copy_options::recursive);
    }

    // The daemon inherits the cores of the thread that starts it; this program keeps the others.
    if (::sched_setaffinity(0, sizeof daemonCpus, &daemonCpus) != 0) {
        std::fprintf(stderr, "cannot run on the cores asked for\n");
        return 1;
    }
    TempDir counts;
    tavro::testsupport::CallgrindCounts instructions(counts.path());
    auto [program, run] = o.callgrind ? instructions.wrap(tavro::testsupport::binPath("vocalith-run"), options)
                                      : std::pair{tavro::testsupport::binPath("vocalith-run"), options};
    ProcessDriver daemon(program, run);
    // Under callgrind everything takes some fifty times as long.
    const int slow = o.callgrind ? 50 : 1;
    cpu_set_t rest = mine;
    for (int c : o.cpus) CPU_CLR(c, &rest);
    ::sched_setaffinity(0, sizeof rest, CPU_COUNT(&rest) > 0 ? &rest : &mine);

    Events events(daemon);
    if (!waitFor([&] { return events.seen("ready"); }, std::chrono::seconds(60 * slow))) {
        std::fprintf(stderr, "the daemon did not start:\n%s\n", daemon.stderrText().c_str());
        return 1;
    }
    if (o.vad) {
        daemon.writeFrame(1, json{{"id", "v"}, {"type", "load-vad"}}.dump());
        if (!waitFor([&] { return events.seen("vad-loaded"); }, std::chrono::seconds(30 * slow))) {
            std::fprintf(stderr, "the voice activity model did not load:\n%s\n", daemon.stderrText().c_str());
            return 1;
        }
    }

    if (o.engine.starts_with("nemotron")) {
        const bool english = o.engine == "nemotron-en";
        const fs::path folder = models / (english ? "nemotron_en" : "nemotron_multilingual") / "speech";
        daemon.writeFrame(1, json{{"id", "n"}, {"type", "load-nemotron"}, {"modelDir", folder.string()},
                                  {"variant", english ? "en" : "multilingual"}}
                                 .dump());
        if (!waitFor([&] { return events.seen("loaded"); }, std::chrono::seconds(60 * slow))) {
            std::fprintf(stderr, "the Nemotron model did not load:\n%s\n", daemon.stderrText().c_str());
            return 1;
        }
    }

    std::vector<std::vector<std::int16_t>> audio;
    for (int s = 0; s < o.streams; ++s) audio.push_back(tavro::testsupport::dictationSpeech(s, o.seconds));
    const std::size_t frames = audio[0].size() / kFrameSamples;
    const auto frameWall = std::chrono::duration<double>(kFrameSamples / (kRate * o.speed));
    // Streams start a little apart, as dictations do, but all run at the same time.
    const auto stagger = std::chrono::duration<double>(0.05);
    const double cpuBefore = daemon.cpuSeconds();
    std::vector<double> instructionsAtMark;
    if (o.callgrind) (void)instructions.mark(daemon.pid());  // the loads and warm-ups are no stream's work

    const auto start = Clock::now();
    const auto startOf = [&](int s) {
        return start + std::chrono::duration_cast<Clock::duration>(stagger * s);
    };
    const auto endOf = [&](int s) {
        return startOf(s) + std::chrono::duration_cast<Clock::duration>(frameWall * static_cast<double>(frames));
    };
    std::vector<std::size_t> sent(static_cast<std::size_t>(o.streams), 0);
    std::vector<bool> started(static_cast<std::size_t>(o.streams), false), ended(static_cast<std::size_t>(o.streams), false);
    // Frames of every stream after which the daemon's CPU is read: the end of the first window, the
    // start of the last, the end. No stream is sent past the next mark before the others reach it.
    std::vector<std::size_t> marks;
    if (o.window > 0) {
        const auto w = static_cast<std::size_t>(o.window * kRate) / kFrameSamples;
        marks = {w, frames - w, frames};
    }
    std::vector<double> cpuAtMark;
    const auto markOpen = [&] { return cpuAtMark.size() < marks.size(); };
    int open = o.streams;
    while (open > 0) {
        if (markOpen() && *std::min_element(sent.begin(), sent.end()) >= marks[cpuAtMark.size()]) {
            const std::string id = "w" + std::to_string(cpuAtMark.size());
            daemon.writeFrame(1, json{{"id", id}, {"type", "ping"}}.dump());
            if (!waitFor([&] { return events.answered(id); }, std::chrono::seconds(600 * slow))) {
                std::fprintf(stderr, "the daemon did not answer the ping of a window\n");
                return 1;
            }
            cpuAtMark.push_back(daemon.cpuSeconds());
            if (o.callgrind) instructionsAtMark.push_back(instructions.mark(daemon.pid()));
        }
        // Everything due by now, stream by stream, in the order it fell due.
        const auto now = Clock::now();
        Clock::time_point nextDue = now + std::chrono::milliseconds(5);
        for (int s = 0; s < o.streams; ++s) {
            const auto i = static_cast<std::size_t>(s);
            if (ended[i]) continue;
            const auto sid = static_cast<std::uint32_t>(s + 1);
            if (!started[i]) {
                if (now < startOf(s)) {
                    nextDue = std::min(nextDue, startOf(s));
                    continue;
                }
                json start{{"id", "s" + std::to_string(sid)}, {"type", "stream-start"}, {"streamId", sid},
                           {"chunkMs", o.chunkMs}, {"preview", o.preview}};
                if (o.engine == "rolling") start = {{"id", "s" + std::to_string(sid)}, {"type", "stream-start"},
                                                    {"streamId", sid}, {"mode", "rolling"}};
                if (o.engine.starts_with("nemotron")) {
                    start = {{"id", "s" + std::to_string(sid)}, {"type", "nemotron-stream-start"}, {"streamId", sid}};
                }
                daemon.writeFrame(1, start.dump());
                started[i] = true;
            }
            while (sent[i] < frames && (!markOpen() || sent[i] < marks[cpuAtMark.size()])) {
                const auto due = startOf(s) + std::chrono::duration_cast<Clock::duration>(
                                                  frameWall * static_cast<double>(sent[i] + 1));
                if (due > now) {
                    nextDue = std::min(nextDue, due);
                    break;
                }
                daemon.writeFrame(2, tavro::testsupport::audioFramePayload(
                                         sid, std::span<const std::int16_t>(audio[i]).subspan(sent[i] * kFrameSamples, kFrameSamples)));
                ++sent[i];
            }
            if (sent[i] == frames && !markOpen()) {
                const char* end = o.engine.starts_with("nemotron") ? "nemotron-stream-end" : "stream-end";
                daemon.writeFrame(1, json{{"id", "e" + std::to_string(sid)}, {"type", end}, {"streamId", sid}}.dump());
                ended[i] = true;
                --open;
            }
        }
        std::this_thread::sleep_until(nextDue);
    }

    const bool allFinal = waitFor(
        [&] {
            for (int s = 0; s < o.streams; ++s)
                if (!events.finalAt(static_cast<std::uint32_t>(s + 1))) return false;
            return true;
        },
        std::chrono::seconds(300 * slow));
    const double cpu = daemon.cpuSeconds() - cpuBefore;
    daemon.writeFrame(1, json{{"id", "q"}, {"type", "quit"}}.dump());
    daemon.closeStdin();
    const auto status = daemon.wait(std::chrono::seconds(30 * slow));
    if (!allFinal) {
        std::fprintf(stderr, "not every stream got its final\n");
        for (const auto& e : events.errors()) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    std::vector<double> lags;
    for (int s = 0; s < o.streams; ++s)
        lags.push_back(std::chrono::duration<double>(*events.finalAt(static_cast<std::uint32_t>(s + 1)) - endOf(s)).count());
    const double audioSeconds = static_cast<double>(o.streams) * static_cast<double>(frames * kFrameSamples) / kRate;
    const double peakMB = daemon.peakResidentKilobytes() ? static_cast<double>(*daemon.peakResidentKilobytes()) / 1024.0 : 0;

    std::string cores;
    for (int c : o.cpus) cores += (cores.empty() ? "" : ",") + std::to_string(c);
    std::printf("%-10s %7s %6s %9s %12s %13s %15s %13s\n", "dictation", "streams", "speed", "cores", "worst lag s",
                "median lag s", "CPU ms/audio s", "peak MB");
    std::printf("%-10s %7d %6.2g %9s %12.3f %13.3f %15.2f %13.1f\n", "finals", o.streams, o.speed, cores.c_str(),
                *std::max_element(lags.begin(), lags.end()), percentile(lags, 0.5), cpu / audioSeconds * 1e3, peakMB);
    if (!marks.empty()) {
        const double windowAudio = static_cast<double>(o.streams) * static_cast<double>(marks[0] * kFrameSamples) / kRate;
        std::printf("%-10s %9s %22s %21s\n", "age", "window s", "first CPU ms/audio s", "last CPU ms/audio s");
        std::printf("%-10s %9.0f %22.2f %21.2f\n", "windows", o.window, (cpuAtMark[0] - cpuBefore) / windowAudio * 1e3,
                    (cpuAtMark[2] - cpuAtMark[1]) / windowAudio * 1e3);
        if (o.callgrind) {
            std::printf("%-10s %9s %22s %21s\n", "age", "window s", "first M instr/audio s", "last M instr/audio s");
            std::printf("%-10s %9.0f %22.2f %21.2f\n", "instr", o.window, instructionsAtMark[0] / windowAudio / 1e6,
                        instructionsAtMark[2] / windowAudio / 1e6);
        }
    }
    for (const auto& e : events.errors()) std::fprintf(stderr, "daemon error: %s\n", e.c_str());
    return status == 0 ? 0 : 1;
}
