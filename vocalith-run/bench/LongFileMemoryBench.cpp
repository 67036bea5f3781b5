// Peak memory of every path that reads a recording, on a 2-hour meeting against its first minute:
// the process's own memory (RssAnon, sampled every 10 ms, not
// the pages of files it maps) and its resident peak from its rusage. A path that works in windows
// keeps the two within 64 MB. The tiny test models stand in for the real ones, so the figures are
// the programs' own working memory, not the models'.
//
// Then the batch command on a 4-hour WAV of the engine's rate: the largest size the files it holds
// open in the temporary folder (other than its input) reach together, its spool, which reading the
// WAV in place keeps at nothing.
//
// With --cover-pictures, the same paths on a 10-second MP3 that carries ten cover pictures of
// 10240 x 10240 pixels (4.5 MB on disk, 420 MB each once decoded) against the same MP3 without
// them (whospoke reads WAV files only and is left out).
//
//   long_file_memory_bench [--cover-pictures]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchSupport.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vocalith_run::bench;

namespace {

constexpr double kLongSeconds = 7200;

fs::path models() { return fs::path(TAVRO_TEST_MODELS_DIR); }

// whospoke's two test voices: a DC offset of +-0.2 and a pulsed 440 / 1800 Hz tone.
void writeVoicesMinute(const std::string& path) {
    std::vector<float> audio;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int turn = 0; audio.size() < 60 * 16000; ++turn) {
        const auto n = static_cast<std::size_t>(length(rng) * 16000);
        const bool a = turn % 2 == 0;
        for (std::size_t i = 0; i < n && audio.size() < 60 * 16000; ++i) {
            const double t = static_cast<double>(audio.size()) / 16000.0;
            float v = noise(rng) + (a ? 0.2f : -0.2f);
            if (std::fmod(t, 0.25) < 0.125)
                v += 0.3f * static_cast<float>(std::sin(2 * M_PI * (a ? 440.0 : 1800.0) * t));
            audio.push_back(v);
        }
    }
    tavro::testsupport::writeWav(path, audio, 1, 16000);
}

// The batch command on `file`: the largest total size of the files it holds open in `folder`
// besides `file`, in MB, sampled every 20 ms; none when the run fails.
std::optional<double> batchSpoolMB(const std::string& file, const fs::path& folder, const std::string& tdt,
                                   const Environment& env) {
    tavro::testsupport::ProcessOptions o;
    o.args = {"-m", "x", "-f", file, "--model-dir", tdt};
    o.env = env;
    o.stdinFromDevNull = true;
    tavro::testsupport::ProcessDriver p(tavro::testsupport::binPath("vocalith-run"), o);
    std::uintmax_t most = 0;
    const std::string inside = folder.string() + "/";
    while (p.running()) {
        std::uintmax_t held = 0;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/fd", ec)) {
            std::error_code e;
            const auto target = fs::read_symlink(fd.path(), e).string();
            if (e || target.rfind(inside, 0) != 0 || target == file) continue;
            const auto size = fs::file_size(fd.path(), e);  // follows the link, also to a file without a name
            if (!e) held += size;
        }
        most = std::max(most, held);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)p.readAll(std::chrono::hours(1));
    if (p.wait(std::chrono::minutes(1)) != 0) return std::nullopt;
    return static_cast<double>(most) / (1024.0 * 1024.0);
}

struct Path {
    Path(std::string n, std::function<Peak(const std::string&)> r, bool v = false, std::string what = {})
        : name(std::move(n)), run(std::move(r)), voices(v), note(std::move(what)) {}
    std::string name;
    std::function<Peak(const std::string& file)> run;
    bool voices = false;  // whospoke's audio instead of the meeting
    std::string note;
};

}  // namespace

int main(int argc, char** argv) {
    const bool pictures = argc == 2 && std::string(argv[1]) == "--cover-pictures";
    if (argc > 2 || (argc == 2 && !pictures)) {
        std::fprintf(stderr, "usage: long_file_memory_bench [--cover-pictures]\n");
        return 2;
    }
    const auto workspace = makeWorkspace(fs::temp_directory_path(), "long-file-memory");
    if (!workspace) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path work = workspace->folder;
    // The meeting's first minute, and two hours of it (230 MB on disk while the benchmark runs).
    const std::string meetingMinute = (work / "meeting.wav").string(),
                      meetingHours = (work / "meeting-2h.wav").string();
    const std::string voicesMinute = (work / "voices.wav").string(), voicesHours = (work / "voices-2h.wav").string();
    const std::string plainMp3 = (work / "meeting.mp3").string(),
                      picturesMp3 = (work / "meeting-pictures.mp3").string();
    if (pictures) {
        writeMeeting(meetingMinute, 10);
        if (!tavro::testsupport::encodeAudio(meetingMinute, plainMp3, "-c:a libmp3lame -b:a 128k") ||
            !tavro::testsupport::makeMp3WithCoverPictures(meetingMinute, picturesMp3, 10, 10240)) {
            std::fprintf(stderr, "ffmpeg could not make the MP3 files\n");
            return 1;
        }
    } else {
        writeMeeting(meetingMinute, 60);
        writeMeeting(meetingHours, kLongSeconds);
        writeVoicesMinute(voicesMinute);
        // whospoke's two hours are its minute and then silence: its meetings with speech throughout,
        // hours of them, are whospoke_meeting_bench's.
        if (!tavro::testsupport::runFfmpeg("-i '" + voicesMinute + "' -af apad=whole_dur=" +
                                           std::to_string(kLongSeconds) + " -c:a pcm_s16le '" + voicesHours + "'")) {
            std::fprintf(stderr, "ffmpeg could not make the 2-hour file\n");
            return 1;
        }
    }

    const Environment& env = workspace->env;
    const std::string tdt = (models() / "parakeet" / "parakeet-tdt-0.6b-v3").string();
    const std::string nemotron3 = (models() / "diarization" / "nemotron3").string();
    const std::string wordloom = (models() / "wordloom-tiny").string();
    const std::string segmentation = (models() / "whospoke" / "segmentation.onnx").string();
    const std::string embedding = (models() / "whospoke" / "embedding.onnx").string();
    const auto request = [](const std::string& type, const std::string& file) {
        return json{{"id", "1"}, {"type", type}, {"filePath", file}};
    };

    std::vector<Path> paths = {
        {"vocalith-run vad-segment",
         [&](const std::string& f) {
             return daemon("vocalith-run", {"--daemon", "--no-asr"}, env, request("vad-segment", f), "vad-segments");
         }},
        {"vocalith-run diarize-spans community-1",
         [&](const std::string& f) {
             return daemon("vocalith-run", {"--daemon", "--diarize-only"}, env, request("diarize-spans", f),
                           "diarize-result");
         }},
        {"vocalith-run diarize-spans nemotron3",
         [&](const std::string& f) {
             auto c = request("diarize-spans", f);
             c["diarizer"] = "nemotron3";
             c["nemotron3ModelDir"] = nemotron3;
             c["nemotron3"] = {{"preset", "fast"}};
             return daemon("vocalith-run", {"--daemon", "--diarize-only"}, env, c, "diarize-result");
         }},
        {"vocalith-run diarize (TDT + community-1)",
         [&](const std::string& f) {
             return daemon("vocalith-run", {"--daemon", "--asr-model-dir", tdt}, env, request("diarize", f),
                           "diarize-result");
         }},
        {"vocalith-run -f (batch)",
         [&](const std::string& f) {
             return oneShot("vocalith-run", {"-m", "x", "-f", f, "--model-dir", tdt}, env);
         }},
        {"wordloom transcribe-file",
         [&](const std::string& f) {
             return daemon("wordloom", {"daemon", "--model", wordloom}, env, request("transcribe-file", f), "result");
         }},
        {"wordloom transcribe (command line)",
         [&](const std::string& f) {
             return oneShot("wordloom", {"transcribe", "--model", wordloom, "--audio", f}, env);
         }},
        {"whospoke diarize",
         [&](const std::string& f) {
             return oneShot("whospoke",
                            {"--segmentation", segmentation, "--embedding", embedding, "--num-threads", "1", f}, env);
         },
         true},
    };

    int rc = 0;
    if (pictures) {
        // Tab-separated, for scripts/bench: the path, the anonymous peaks without and with the
        // pictures and their difference, the resident peaks, the run with pictures' seconds.
        std::printf(
            "path\tplain anon MB\tpictures anon MB\tpictures - plain MB\tplain resident MB\tpictures resident MB\t"
            "pictures s\n");
        for (const auto& path : paths) {
            if (path.voices) continue;
            const Peak plain = path.run(plainMp3);
            const Peak with = path.run(picturesMp3);
            if (!plain.ok || !with.ok) {
                std::fprintf(stderr, "%s failed: %s\n", path.name.c_str(), (!plain.ok ? plain : with).failure.c_str());
                rc = 1;
                continue;
            }
            std::printf("%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", path.name.c_str(), plain.anonMB, with.anonMB,
                        with.anonMB - plain.anonMB, plain.residentMB, with.residentMB, with.seconds);
            std::fflush(stdout);
        }
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return rc;
    }
    // Tab-separated, for scripts/bench: the path, the anonymous peaks of 1 minute and 2 hours and
    // their difference, the resident peaks, the 2-hour run's seconds, a note.
    std::printf("path\t1 min anon MB\t2 h anon MB\t2 h - 1 min MB\t1 min resident MB\t2 h resident MB\t2 h s\tnote\n");
    for (const auto& path : paths) {
        const Peak minute = path.run(path.voices ? voicesMinute : meetingMinute);
        const Peak hours = path.run(path.voices ? voicesHours : meetingHours);
        if (!minute.ok || !hours.ok) {
            std::fprintf(stderr, "%s failed: %s\n", path.name.c_str(), (!minute.ok ? minute : hours).failure.c_str());
            rc = 1;
            continue;
        }
        std::printf("%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%s\n", path.name.c_str(), minute.anonMB, hours.anonMB,
                    hours.anonMB - minute.anonMB, minute.residentMB, hours.residentMB, hours.seconds,
                    path.note.c_str());
        std::fflush(stdout);
    }
    // The batch command's spool on four hours of the meeting (460 MB on disk while it runs).
    {
        std::error_code ignored;
        fs::remove(meetingHours, ignored);
        const std::string fourHours = (work / "meeting-4h.wav").string();
        writeMeeting(fourHours, 4 * 3600);
        const auto spool = batchSpoolMB(fourHours, work, tdt, env);
        if (spool) {
            std::printf("spool\tvocalith-run -f (batch), 4 h WAV\t%.2f\n", *spool);
        } else {
            std::fprintf(stderr, "the batch command failed on the 4-hour WAV\n");
            rc = 1;
        }
        fs::remove(fourHours, ignored);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return rc;
}
