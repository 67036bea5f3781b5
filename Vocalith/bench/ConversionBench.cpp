// File conversion against the ffmpeg command line, on long generated files: wall time and peak
// memory of one conversion each, both pinned to one core, in child processes of their own so the
// peak is that conversion's alone. Ours keeps its output in memory; ffmpeg is timed writing to
// /dev/null (the ratio) and to a file. Prints one line per file with ours/ffmpeg.
//
//   conversion_bench [seconds ...]      (default: 600 3600)
//   conversion_bench --once FILE        one conversion in this process (for a profiler)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/AudioConverter.hpp"

namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    double peakMB = 0;
    bool ok = false;
};

// The first core this process may run on (scripts/bench gives it the quietest ones).
void pinToOneCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        return;
    }
}

// Runs `child` in a forked process pinned to one core; its exit status 0 means success.
template <typename Child>
Run measure(Child child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        pinToOneCore();
        _exit(child());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMB = double(usage.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

constexpr int kRounds = 3;

int shell(const std::string& command) { return std::system(command.c_str()); }

Run ours(const std::string& path, std::size_t& samples) {
    // The sample count travels back through a pipe.
    int fds[2];
    if (pipe(fds) != 0) return {};
    Run r = measure([&] {
        close(fds[0]);
        const auto out = vocalith::AudioConverter().resampleAudioFile(path);
        const std::size_t n = out.size();
        const bool wrote = write(fds[1], &n, sizeof n) == sizeof n;
        return wrote ? 0 : 1;
    });
    close(fds[1]);
    if (read(fds[0], &samples, sizeof samples) != sizeof samples) r.ok = false;
    close(fds[0]);
    return r;
}

// ffmpeg writing to /dev/null (its least work), or keeping its output in a file beside the input.
Run ffmpeg(const std::string& path, bool keep) {
    const std::string out = keep ? path + ".f32" : "/dev/null";
    Run r = measure([&] {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i",
               path.c_str(), "-ac", "1", "-ar", "16000", "-f", "f32le", "-y", out.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    std::error_code ignored;
    if (keep) fs::remove(out, ignored);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--once") {
        std::printf("%zu samples\n", vocalith::AudioConverter().resampleAudioFile(argv[2]).size());
        return 0;
    }
    std::vector<int> durations;
    for (int i = 1; i < argc; ++i) durations.push_back(std::atoi(argv[i]));
    if (durations.empty()) durations = {600, 3600};

    const fs::path dir = fs::temp_directory_path() / ("vocalith-conversion-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("%-26s %7s %9s %7s %9s %8s %10s %10s %9s\n", "file", "ours s", "ffmpeg s", "ratio", "to file s",
                "ours MB", "ffmpeg MB", "output MB", "limit MB");
    int failures = 0;
    for (int seconds : durations) {
        const std::string wav = (dir / ("tone-" + std::to_string(seconds) + "s-44k-stereo.wav")).string();
        const std::string mp3 = (dir / ("tone-" + std::to_string(seconds) + "s-44k-stereo.mp3")).string();
        const std::string d = std::to_string(seconds);
        // A tone with noise on each channel: something for the decoder and the filter to work on.
        if (shell("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=f=440:r=44100:d=" + d +
                  " -f lavfi -i anoisesrc=r=44100:a=0.05:d=" + d +
                  " -filter_complex amerge=inputs=2 -c:a pcm_s16le -y '" + wav + "'") != 0 ||
            shell("ffmpeg -nostdin -hide_banner -loglevel error -i '" + wav + "' -c:a libmp3lame -b:a 128k -y '" + mp3 +
                  "'") != 0) {
            std::fprintf(stderr, "could not generate the %d s files\n", seconds);
            ++failures;
            continue;
        }
        for (const auto& [kind, path] : {std::pair{"wav", wav}, std::pair{"mp3", mp3}}) {
            // The machine is shared: alternate the two, keep each one's fastest run and its
            // largest peak.
            std::size_t samples = 0;
            Run a, b, c;
            const auto keepBest = [](Run& best, const Run& r, int round) {
                best = round == 0 ? r : Run{std::min(best.seconds, r.seconds), std::max(best.peakMB, r.peakMB), best.ok && r.ok};
            };
            for (int round = 0; round < kRounds; ++round) {
                keepBest(a, ours(path, samples), round);
                keepBest(b, ffmpeg(path, false), round);
                keepBest(c, ffmpeg(path, true), round);
            }
            const double outputMB = double(samples) * sizeof(float) / (1024.0 * 1024.0);
            const std::string name = std::string(kind) + " " + d + " s 44.1k stereo";
            std::printf("%-26s %7.2f %9.2f %7.2f %9.2f %8.1f %10.1f %10.1f %9.1f%s\n", name.c_str(), a.seconds, b.seconds,
                        a.seconds / b.seconds, c.seconds, a.peakMB, b.peakMB, outputMB, outputMB + 64.0,
                        a.ok && b.ok && c.ok ? "" : "  (a run failed)");
            std::fflush(stdout);
            if (!a.ok || !b.ok || !c.ok) ++failures;
        }
        fs::remove(wav);
        fs::remove(mp3);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return failures == 0 ? 0 : 1;
}
