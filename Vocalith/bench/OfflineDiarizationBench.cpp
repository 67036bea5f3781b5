// Batch diarization of a 10-minute two-speaker recording with the tiny stand-in models: the time
// of the whole pipeline (segmentation and embeddings in parallel, clustering, reconstruction),
// reported with the seconds of audio handled per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "coreml/MLModel.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"

using namespace vocalith;

namespace {

constexpr double kSeconds = 600.0;

// Turns of 5 s: speaker A (local slot 0, 500 Hz) and B (slot 1, 1000 Hz), with a little noise.
std::vector<float> conversation() {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    const auto n = static_cast<std::size_t>(kSeconds * 16000);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const bool b = static_cast<long>(t / 5.0) % 2 == 1;
        out[i] = (b ? 0.2f : 0.1f) + 0.05f * static_cast<float>(std::sin(2 * M_PI * (b ? 1000 : 500) * t)) + noise(rng);
    }
    return out;
}

OfflineDiarizerModels standIns() {
    const auto dir = std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "offline";
    auto load = [&](const char* name) { return platform::coreml::MLModel::load(dir / name); };
    OfflineDiarizerModels m;
    m.segmentationModel = load("Segmentation.mlmodelc");
    m.fbankModel = load("FBank.mlmodelc");
    m.embeddingModel = load("Embedding.mlmodelc");
    m.pldaRhoModel = load("PldaRho.mlmodelc");
    m.pldaPsi = OfflineDiarizerModels::loadPLDAPsi(dir);
    return m;
}

void BM_OfflineDiarization10Minutes(benchmark::State& state) {
    const auto audio = conversation();
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(standIns());
    std::size_t speakers = 0;
    for (auto _ : state) {
        auto result = manager.process(audio);
        speakers = result.speakerDatabase ? result.speakerDatabase->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["speakers"] = static_cast<double>(speakers);
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OfflineDiarization10Minutes)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
