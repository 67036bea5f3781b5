// Throughput of the audio front end: log-mel features and file conversion, in seconds of audio per
// second of wall time on one thread. The ffmpeg command-line tool converting the same file is
// measured alongside for reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/AudioConverter.hpp"
#include "runtime/AudioMelSpectrogram.hpp"
#include "runtime/AudioSourceFactory.hpp"
#include "accelerate/vDSP.hpp"
#include "testsupport/AudioFixtures.hpp"

namespace ts = tavro::testsupport;
using namespace vocalith;

namespace {
std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

constexpr double kFileSeconds = 60.0;

// One fixture folder for the whole run, removed when the run ends.
struct FixtureFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vocalith-bench-audio-" + std::to_string(::getpid()));
    ~FixtureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& fixture(const std::string& name) {
    static FixtureFolder folder;
    static const std::filesystem::path dir = [] {
        const auto& d = folder.path;
        std::filesystem::create_directories(d);
        const auto wav = (d / "speechlike.wav").string();
        ts::writeWav(wav, ts::toneFrames(std::size_t(44100 * kFileSeconds), 44100, {440.0, 660.0}, 0.4), 2, 44100);
        ts::encodeAudio(wav, (d / "speechlike.mp3").string(), "-c:a libmp3lame -b:a 128k");
        return d;
    }();
    static std::map<std::string, std::string> paths;
    auto& p = paths[name];
    if (p.empty()) p = (dir / name).string();
    return p;
}

void setRate(benchmark::State& state, double audioSecondsPerIteration) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(audioSecondsPerIteration * double(state.iterations()), benchmark::Counter::kIsRate);
}
}  // namespace

static void BM_LogMel(benchmark::State& state) {
    const int nMels = static_cast<int>(state.range(0));
    AudioMelSpectrogram mel(16000, nMels, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 0, 5.9604645e-8f);
    const auto audio = noise(16000 * 10);
    for (auto _ : state) {
        auto r = mel.computeFlat(audio, 0.0f);
        benchmark::DoNotOptimize(r.mel.data());
    }
    setRate(state, 10.0);
}
BENCHMARK(BM_LogMel)->Arg(128)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 512-point transform per output frame of the features, over the same audio: what the
// features are made of, alone.
struct BareTransforms {
    platform::accelerate::vDSP_DFT_Setup setup = platform::accelerate::vDSP_DFT_zop_CreateSetup(
        nullptr, 512, platform::accelerate::vDSP_DFT_Direction::FORWARD);
    std::vector<float> re = std::vector<float>(512), im = std::vector<float>(512, 0.0f), outRe = std::vector<float>(512),
                       outIm = std::vector<float>(512);
    BareTransforms() = default;
    BareTransforms(const BareTransforms&) = delete;
    BareTransforms& operator=(const BareTransforms&) = delete;
    ~BareTransforms() { platform::accelerate::vDSP_DFT_DestroySetup(setup); }

    void run(const std::vector<float>& audio, std::size_t frames) {
        for (std::size_t f = 0; f < frames; ++f) {
            std::copy_n(audio.begin() + std::ptrdiff_t(f * 160 % (audio.size() - 512)), 512, re.begin());
            std::fill(im.begin(), im.end(), 0.0f);
            platform::accelerate::vDSP_DFT_Execute(setup, re.data(), im.data(), outRe.data(), outIm.data());
            benchmark::DoNotOptimize(outRe.data());
        }
    }
};

// The reference of the 128-band features: the transforms they are made of, alone (one 512-point
// transform per output frame, on the same 10 s).
static void BM_LogMelBareTransforms(benchmark::State& state) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 0, 5.9604645e-8f);
    const auto audio = noise(16000 * 10);
    const std::size_t frames = std::size_t(mel.computeFlat(audio, 0.0f).melLength);
    BareTransforms transforms;
    for (auto _ : state) {
        transforms.run(audio, frames);
    }
    setRate(state, 10.0);
}
BENCHMARK(BM_LogMelBareTransforms)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two side by side in one benchmark, a call of each per iteration, so that both see the same
// load on a shared machine: the ratio of the two counters is the table's figure.
static void BM_LogMelAgainstTransforms(benchmark::State& state) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 0, 5.9604645e-8f);
    const auto audio = noise(16000 * 10);
    const std::size_t frames = std::size_t(mel.computeFlat(audio, 0.0f).melLength);
    BareTransforms transforms;
    double melSeconds = 0, transformSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = mel.computeFlat(audio, 0.0f);
        benchmark::DoNotOptimize(r.mel.data());
        const auto t1 = std::chrono::steady_clock::now();
        transforms.run(audio, frames);
        const auto t2 = std::chrono::steady_clock::now();
        melSeconds += std::chrono::duration<double>(t1 - t0).count();
        transformSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["mel_ms"] = melSeconds / n * 1e3;
    state.counters["transforms_ms"] = transformSeconds / n * 1e3;
}
BENCHMARK(BM_LogMelAgainstTransforms)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LogMelTransposed(benchmark::State& state) {
    AudioMelSpectrogram mel;
    const auto audio = noise(16000 * 10);
    for (auto _ : state) {
        auto r = mel.computeFlatTransposed(audio, 0.0f);
        benchmark::DoNotOptimize(r.mel.data());
    }
    setRate(state, 10.0);
}
BENCHMARK(BM_LogMelTransposed)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ConvertFile(benchmark::State& state, const char* name) {
    const std::string& path = fixture(name);
    AudioConverter converter;
    for (auto _ : state) {
        auto samples = converter.resampleAudioFile(path);
        benchmark::DoNotOptimize(samples.data());
    }
    setRate(state, kFileSeconds);
}
BENCHMARK_CAPTURE(BM_ConvertFile, wav44k_stereo, "speechlike.wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertFile, mp3, "speechlike.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_DiskBackedSource(benchmark::State& state, const char* name) {
    const std::string& path = fixture(name);
    AudioSourceFactory factory;
    for (auto _ : state) {
        auto made = factory.makeDiskBackedSource(path, 16000);
        benchmark::DoNotOptimize(made.source.sampleCount());
        made.source.cleanup();
    }
    setRate(state, kFileSeconds);
}
BENCHMARK_CAPTURE(BM_DiskBackedSource, wav44k_stereo, "speechlike.wav")->Unit(benchmark::kMillisecond)->UseRealTime();

// The command-line tool doing the same job: decode, mix to mono, resample to 16 kHz float.
static void BM_FfmpegCli(benchmark::State& state, const char* name) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + fixture(name) +
                            "' -ac 1 -ar 16000 -f f32le -y /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    setRate(state, kFileSeconds);
}
BENCHMARK_CAPTURE(BM_FfmpegCli, wav44k_stereo, "speechlike.wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegCli, mp3, "speechlike.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
