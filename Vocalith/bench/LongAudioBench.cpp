// Long-audio throughput with the tiny v2 models: one hour of scripted audio (a word every 0.8 s)
// laid out in windows, decoded on the worker pool and merged at the seams; and the seam merge
// alone over the window transcripts of an hour.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"
#include "BenchModels.hpp"

using namespace vocalith;

namespace {

constexpr std::int64_t kHour = 3600LL * 16000;

// Samples made on demand, so the hour never sits in memory: frame k holds "token k/10 % 700 + 100"
// when k % 10 == 5, zeros elsewhere (the tiny joint reads its answer from the frame's first values).
class ScriptedHour final : public AudioSampleSource {
public:
    std::int64_t sampleCount() const override { return kHour; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        offset = std::max<std::int64_t>(offset, 0);
        for (std::int64_t i = 0; i < count && offset + i < kHour; ++i) {
            const std::int64_t s = offset + i;
            const std::int64_t frame = s / 1280;
            const std::int64_t within = s % 1280;
            float value = 0;
            if (frame % 10 == 5) {
                if (within == 0) value = static_cast<float>(100 + (frame / 10) % 700 + 1);
                if (within == 1) value = 1;      // duration class
                if (within == 2) value = 0.9f;   // probability
                if (within == 11) value = 1;     // once
            }
            destination[i] = value;
        }
    }
};

const AsrModels& models() {
    static const AsrModels m = AsrModels::loadLocal(bench::parakeetV2Dir(), AsrModelVersion::v2);
    return m;
}

// The same set with every session at the runtime's own thread count (one per core), as all
// sessions were before the count was chosen from the work.
const AsrModels& runtimeThreadedModels() {
    static const AsrModels m = [] {
        auto configuration = AsrModels::defaultConfiguration();
        configuration.cpuThreadCount = 0;
        return AsrModels::loadLocal(bench::parakeetV2Dir(), AsrModelVersion::v2, configuration);
    }();
    return m;
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RunCost {
    double wall = 0;
    double cpu = 0;
    std::string text;
};

RunCost transcribeHour(const AsrModels& set, int workers) {
    ASRConfig config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = workers;
    AsrManager manager(config, set);
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<ScriptedHour>();
    processor.totalSamples = kHour;
    const double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const ASRResult r = processor.process(manager, start, {}, std::nullopt);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, processCpuSeconds() - cpu, r.text};
}

// The hour on 1 or 4 workers with the runtime's thread count per session ("before") and with
// the count chosen from the work ("after"), run back to back: wall and CPU seconds of each,
// the speed-up, and CPU / (wall x workers), which should stay near 1. Several workers run their
// own single-threaded sessions either way, so with 4 the two sides differ only in the primary's.
void BM_LongAudioHourThreads(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    RunCost before;
    RunCost after;
    for (auto _ : state) {
        before = transcribeHour(runtimeThreadedModels(), workers);
        after = transcribeHour(models(), workers);
    }
    state.counters["wall_before_s"] = before.wall;
    state.counters["wall_after_s"] = after.wall;
    state.counters["cpu_before_s"] = before.cpu;
    state.counters["cpu_after_s"] = after.cpu;
    state.counters["speedup"] = before.wall / after.wall;
    state.counters["cpu_load_before"] = before.cpu / (before.wall * workers);
    state.counters["cpu_load_after"] = after.cpu / (after.wall * workers);
}
BENCHMARK(BM_LongAudioHourThreads)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The hour on one worker and on four, in the same run: the best of three rounds each (taken in
// turns, so a busy moment of the machine hurts both), the speed-up of four over one, and CPU
// seconds per second of audio of each. The transcripts must be the same.
void BM_LongAudioHourWorkers(benchmark::State& state) {
    const AsrModels& set = models();
    transcribeHour(set, 4);  // the workers' sessions are made once and kept
    RunCost one{1e9, 0, {}};
    RunCost four{1e9, 0, {}};
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const RunCost a = transcribeHour(set, 1);
            const RunCost b = transcribeHour(set, 4);
            if (a.text != b.text || a.text.empty()) {
                state.SkipWithError("four workers gave another transcript than one");
                return;
            }
            if (a.wall < one.wall) one = a;
            if (b.wall < four.wall) four = b;
        }
    }
    state.counters["wall_1_s"] = one.wall;
    state.counters["wall_4_s"] = four.wall;
    state.counters["speedup_4_over_1"] = one.wall / four.wall;
    state.counters["cpu_per_audio_s_1"] = one.cpu / 3600.0;
    state.counters["cpu_per_audio_s_4"] = four.cpu / 3600.0;
    state.counters["cpu_ratio_4_over_1"] = four.cpu / one.cpu;
    // Cores kept busy: on a shared machine the speed-up is bounded by what the others leave.
    state.counters["cores_used_1"] = one.cpu / one.wall;
    state.counters["cores_used_4"] = four.cpu / four.wall;
}
BENCHMARK(BM_LongAudioHourWorkers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LongAudioHour(benchmark::State& state) {
    ASRConfig config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = static_cast<int>(state.range(0));
    AsrManager manager(config, models());
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<ScriptedHour>();
    processor.totalSamples = kHour;
    const auto layout = processor.chunkLayout(manager.melChunkContext(), manager.modelVersion());
    const auto windows = static_cast<double>(processor.regularChunkStarts(layout.strideSamples).size());
    std::size_t words = 0;
    for (auto _ : state) {
        const ASRResult r = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
        words = r.tokenTimings ? r.tokenTimings->size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["windows_per_s"] = benchmark::Counter(windows, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_s_per_s"] = benchmark::Counter(3600.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tokens"] = static_cast<double>(words);
}
BENCHMARK(BM_LongAudioHour)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SeamMergeHour(benchmark::State& state) {
    // The window transcripts of an hour as the layout gives them: 187 frames a window, 161 a stride.
    ChunkProcessor processor;
    const Vocabulary& vocabulary = models().vocabulary;
    std::vector<ChunkProcessor::TokenList> windows;
    for (int start = 0; start < 45000; start += 161) {
        ChunkProcessor::TokenList tokens;
        for (int f = start; f < start + 187 && f < 45000; ++f)
            if (f % 10 == 5) tokens.push_back({100 + (f / 10) % 700, f, 0.9f, 1});
        windows.push_back(std::move(tokens));
    }
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    for (auto _ : state) {
        ChunkProcessor::TokenList merged;
        const auto seams = processor.foldWindows(windows, safe, variants, merged);
        merged = ChunkProcessor::enforceMonotonicTimestamps(merged);
        merged = processor.collapseSeamWordDuplicates(merged, vocabulary, seams);
        benchmark::DoNotOptimize(merged);
    }
    state.counters["windows_per_s"] =
        benchmark::Counter(static_cast<double>(windows.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_s_per_s"] = benchmark::Counter(3600.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SeamMergeHour)->Unit(benchmark::kMillisecond);

}  // namespace
