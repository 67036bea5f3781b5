// Encoder throughput of one conformer layer (frames per second and the rate of its matrix-product
// arithmetic) beside a plain single-threaded OpenBLAS product of the layer's largest shape, the
// ceiling this CPU sets for the layer's arithmetic.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>

#include "CohereEncoder.hpp"
#include "ConformerLayer.hpp"
#include "mlx/Ops.hpp"

namespace mx = platform::mlx;
using wordloom::ConformerLayer;

namespace {

constexpr int kModel = 256, kHeads = 4, kFF = 1024, kKernel = 9;

mx::Array randomArray(const mx::Shape& s, std::mt19937& rng) {
    std::normal_distribution<float> d(0.0f, 0.05f);
    std::size_t n = 1;
    for (int x : s) n *= static_cast<std::size_t>(x);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return mx::Array::fromFloats(v, s);
}

// Multiply-adds per frame of the layer's products over T frames (feed-forwards, projections,
// pointwise convolutions, and the T x T and T x (2T - 1) attention products).
double layerFlops(int T) {
    const double d = kModel, f = kFF;
    const double perFrame = 2 * (2 * d * f) + 3 * d * d + d * d + d * d + 2 * d * d + d * d;
    const double attention = (2.0 * T + (2.0 * T - 1)) * d;  // q·kᵀ, weights·v, q·pᵀ
    return 2.0 * T * (perFrame + attention);
}

void BM_ConformerLayer(benchmark::State& state) {
    const int T = static_cast<int>(state.range(0));
    ConformerLayer layer(kModel, kFF, kHeads, kKernel);
    std::mt19937 rng(1);
    mx::ArrayMap w;
    for (const auto& [key, slot] : layer.namedParameters()) {
        mx::Array a = randomArray(slot->shape(), rng);
        if (key.ends_with("running_var")) a = mx::abs(a) + 1.0f;
        w[key] = a;
    }
    layer.loadWeights(w);
    const mx::Array x = randomArray({1, T, kModel}, rng);
    wordloom::RelPositionalEncoding pe(kModel, 32);
    const mx::Array pos = pe.forward(x);
    for (auto _ : state) {
        mx::Array y = layer.forward(x, pos, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(y.bytes());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(T) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["FLOP/s"] = benchmark::Counter(layerFlops(T) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConformerLayer)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_SgemmSameShape(benchmark::State& state) {
    const int T = static_cast<int>(state.range(0));
    std::mt19937 rng(2);
    const mx::Array a = randomArray({T, kModel}, rng), b = randomArray({kFF, kModel}, rng);
    std::vector<float> c(static_cast<std::size_t>(T) * kFF);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, kFF, kModel, 1.0f, a.data<float>(), kModel, b.data<float>(), kModel,
                    0.0f, c.data(), kFF);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["FLOP/s"] = benchmark::Counter(2.0 * T * kFF * kModel * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SgemmSameShape)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
