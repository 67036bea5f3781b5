// The package's streaming paths fed one long stream each, with the tiny stand-in models: a chunk
// late in a stream must cost what an early one does. Every path gets dictation (speech
// throughout, utterances of 2 to 4 s between short pauses) in 100 ms buffers for --seconds of
// audio; printed per path, the CPU time of this process per second of audio over the first and
// the last --window seconds, and their ratio. On a machine that other work keeps busy, run it
// under valgrind's callgrind with --callgrind DIR, and callgrind's own option
// --callgrind-out-file=DIR/counts: it adds the instructions of each window (of every thread).
//
//   stream_age_bench [--seconds S] [--window W] [--path NAME]... [--callgrind DIR]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StreamAgePaths.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/Callgrind.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Options {
    double seconds = 3600;
    double window = 300;
    std::vector<std::string> paths;
    std::optional<std::string> callgrind;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string v = argv[++i];
        try {
            if (a == "--seconds") o.seconds = std::stod(v);
            else if (a == "--window") o.window = std::stod(v);
            else if (a == "--path") o.paths.push_back(v);
            else if (a == "--callgrind") o.callgrind = v;
            else return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!(o.window > 0) || 2 * o.window > o.seconds) return std::nullopt;
    return o;
}

// The samples [from, to) in 100 ms buffers, then whatever the path still does in the background.
void feedSpan(streamage::Stream& stream, const std::vector<float>& audio, std::size_t from, std::size_t to) {
    constexpr std::size_t buffer = 1600;
    for (std::size_t at = from; at < to; at += buffer) {
        stream.feed(std::span<const float>(audio).subspan(at, std::min(buffer, to - at)));
    }
    stream.settle();
}

}  // namespace

int main(int argc, char** argv) {
    // The boosted paths put their tokenizer in the model cache: a private one, gone at the end.
    const tavro::testsupport::TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto parsed = parse(argc, argv);
    const auto& paths = streamage::paths();
    if (!parsed) {
        std::fprintf(stderr, "usage: stream_age_bench [--seconds S] [--window W] [--path NAME]... [--callgrind DIR]\npaths:");
        for (const auto& [name, make] : paths) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const Options o = *parsed;
    std::vector<std::string> chosen = o.paths;
    if (chosen.empty()) {
        for (const auto& [name, make] : paths) chosen.push_back(name);
    }

    const auto pcm = tavro::testsupport::dictationSpeech(0, o.seconds);
    std::vector<float> audio(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) audio[i] = static_cast<float>(pcm[i]) / 32768.0f;
    const auto windowSamples = static_cast<std::size_t>(o.window * 16000);

    std::printf("%-22s %9s %22s %21s %7s  %s\n", "path", "window s", "first CPU ms/audio s", "last CPU ms/audio s",
                "ratio", "made");
    int status = 0;
    for (const auto& name : chosen) {
        const auto found = paths.find(name);
        if (found == paths.end()) {
            std::fprintf(stderr, "no path %s\n", name.c_str());
            return 2;
        }
        try {
            auto stream = found->second();
            std::optional<tavro::testsupport::CallgrindCounts> counts;
            if (o.callgrind) counts.emplace(*o.callgrind);
            std::vector<double> instructions;
            const auto mark = [&] {
                if (counts) instructions.push_back(counts->mark(::getpid()));
                return cpuSeconds();
            };
            const double c0 = mark();
            feedSpan(*stream, audio, 0, windowSamples);
            const double c1 = mark();
            feedSpan(*stream, audio, windowSamples, audio.size() - windowSamples);
            const double c2 = mark();
            feedSpan(*stream, audio, audio.size() - windowSamples, audio.size());
            const double c3 = mark();
            stream->finish();
            const double first = (c1 - c0) / o.window * 1e3, last = (c3 - c2) / o.window * 1e3;
            std::printf("%-22s %9.0f %22.3f %21.3f %7.2f  %s\n", name.c_str(), o.window, first, last, last / first,
                        stream->made().c_str());
            if (counts) {
                const double i1 = instructions[1] / o.window / 1e6, i3 = instructions[3] / o.window / 1e6;
                std::printf("%-22s %9.0f %22s %21s %7.2f  M instructions/audio s, first %.3f, last %.3f\n",
                            name.c_str(), o.window, "", "", i3 / i1, i1, i3);
            }
            std::fflush(stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), e.what());
            status = 1;
        }
    }
    return status;
}
