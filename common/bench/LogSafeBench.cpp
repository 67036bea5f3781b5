// The redaction and escaping every logged line and error text goes through: lines of the shapes
// the programs log (a plain status line, a warning quoting an address, a hub's page quoted in an
// error, a long line of outside text), and a text of growing size to show the cost stays linear.
#include <benchmark/benchmark.h>

#include <string>

#include "tavro/LogText.hpp"

namespace {

std::string shaped(int kind) {
    switch (kind) {
        case 0:
            return "transcribe 12 ok (418 chars, TDT) in 0.82 s";
        case 1:
            return "Download attempt 2 for Encoder.mlmodelc/weights/weight.bin failed: Failed to download "
                   "https://hub.example/Zorvex/parakeet/resolve/main/Encoder.mlmodelc/weights/weight.bin?download=1: "
                   "The request timed out.. Retrying in 2.0s.";
        case 2:
            return "HuggingFace returned HTML instead of JSON for /api/models/o/r/tree/main (rate limit or server "
                   "issue): "
                   "<!DOCTYPE html><html><head><title>429 Too Many Requests</title></head><body>Authorization: Bearer";
        default: {
            std::string s;
            while (s.size() < 4096)
                s += "caf\xC3\xA9 na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC words, 12:30 a/b?c=d&e=f @ x ";
            return s;
        }
    }
}

void BM_LogSafeLine(benchmark::State& state) {
    const std::string line = shaped(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tavro::logSafe(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_LogSafeLine)->DenseRange(0, 3);

// Outside text of the same shape, 1 KB to 1 MB: the time per byte must not grow.
void BM_LogSafeSize(benchmark::State& state) {
    std::string text;
    const std::string unit = "user:pa ss%40x &amp;token=1 \\u0040 \"k\": \"v\" http//a/b@c \xE2\x80\xAE ";
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += unit;
    for (auto _ : state) benchmark::DoNotOptimize(tavro::logSafe(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LogSafeSize)->RangeMultiplier(32)->Range(1 << 10, 1 << 20);

}  // namespace
