// One audio frame of 8 MB through a real pipe, written at once or in small pieces: the reader's own
// CPU time, which is what a host that writes its frames in small pieces costs the daemon.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tavro/Frame.hpp"

namespace {

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_FrameReadInPieces(benchmark::State& state) {
    constexpr std::uint32_t kBody = 8u << 20;
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> bytes = {2, kBody & 0xFF, (kBody >> 8) & 0xFF, (kBody >> 16) & 0xFF, kBody >> 24};
    bytes.resize(5 + kBody, 7);
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        std::thread writer([&] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at));
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
                if (piece < bytes.size()) std::this_thread::yield();  // the reader gets short reads
            }
            ::close(fds[1]);
        });
        const double before = threadCpuSeconds();
        benchmark::DoNotOptimize(tavro::readFrame(fds[0]));
        state.SetIterationTime(threadCpuSeconds() - before);
        writer.join();
        ::close(fds[0]);
    }
    state.counters["piece_B"] = static_cast<double>(piece);
}
// Pinned to one core (taskset), writer and reader take turns and each read brings one piece.
BENCHMARK(BM_FrameReadInPieces)->Arg(1 << 30)->Arg(4096)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
