// Peak resident memory of vocalith-run transcribing a 1-hour file with the tiny v2 models, against
// the same program on a 10-minute file in the same run: a bounded transcription keeps the ratio
// near 1. The resident peak counts the pages of the mapped temporary sample file, which the kernel
// may drop at any time; the process's own (anonymous) peak is given beside it. The files hold a word every 0.8 s for the tiny joint (see tools/testmodels) and are
// written as 32-bit float WAV, a block at a time.
//
//   vocalith_run_memory_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRate = 16000;

void put32(std::ofstream& out, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}
void put16(std::ofstream& out, std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out.write(reinterpret_cast<const char*>(b), 2);
}

// Frame k (1280 samples) carries token 100 + k/10 % 700 when k % 10 == 5; silence elsewhere.
void writeScriptedWav(const fs::path& file, std::int64_t seconds) {
    const std::int64_t samples = seconds * kRate;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, static_cast<std::uint32_t>(36 + samples * 4));
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3);  // IEEE float
    put16(out, 1);
    put32(out, kRate);
    put32(out, kRate * 4);
    put16(out, 4);
    put16(out, 32);
    out.write("data", 4);
    put32(out, static_cast<std::uint32_t>(samples * 4));
    std::vector<float> frame(1280);
    for (std::int64_t k = 0; k * 1280 < samples; ++k) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        if (k % 10 == 5) {
            frame[0] = static_cast<float>(100 + (k / 10) % 700 + 1);
            frame[1] = 1;
            frame[2] = 0.9f;
            frame[11] = 1;
        }
        const std::int64_t n = std::min<std::int64_t>(1280, samples - k * 1280);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(n * 4));
    }
}

struct RunPeak {
    double seconds = 0;
    double peakMB = 0;      // resident, the mapped pages of files included
    double peakAnonMB = 0;  // resident memory of the process's own (sampled every 20 ms)
    bool ok = false;
};

// RssAnon of a running process in MB, 0 when it cannot be read.
double anonymousMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) / 1024.0;
    }
    return 0;
}

RunPeak transcribe(const fs::path& wav, const fs::path& scratch) {
    const std::string program = (fs::path(TAVRO_BIN_DIR) / "vocalith-run").string();
    const std::string models =
        (fs::path(TAVRO_TEST_MODELS_DIR) / "parakeet" / "parakeet-tdt-0.6b-v2").string();
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        ::setenv("TMPDIR", scratch.c_str(), 1);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        execl(program.c_str(), program.c_str(), "-m", "x", "-f", wav.c_str(), "--asr-version", "v2", "--model-dir",
              models.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    RunPeak r;
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        r.peakAnonMB = std::max(r.peakAnonMB, anonymousMB(pid));
        ::usleep(20000);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "vocalith-run-memory-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path work = pattern;
    int rc = 0;
    std::printf("%-22s %9s %9s %7s %11s %13s %9s\n", "vocalith-run", "1 h MB", "600 s MB", "ratio", "1 h anon MB",
                "600 s anon MB", "1 h s");
    {
        writeScriptedWav(work / "600.wav", 600);
        writeScriptedWav(work / "3600.wav", 3600);
        const RunPeak shorter = transcribe(work / "600.wav", work);
        const RunPeak hour = transcribe(work / "3600.wav", work);
        if (!shorter.ok || !hour.ok) {
            std::fprintf(stderr, "vocalith-run failed\n");
            rc = 1;
        } else {
            std::printf("%-22s %9.1f %9.1f %7.2f %11.1f %13.1f %9.2f\n", "peak memory", hour.peakMB, shorter.peakMB,
                        hour.peakMB / shorter.peakMB, hour.peakAnonMB, shorter.peakAnonMB, hour.seconds);
        }
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return rc;
}
