#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "AudioInput.hpp"
#include "Daemon.hpp"
#include "ScriptedEngine.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace wordloom;
namespace ts = tavro::testsupport;

TEST(AudioInput, DecodePcmTable) {
    const std::vector<std::uint8_t> s16 = {0x00, 0x80, 0xFF, 0x7F, 0x01};
    EXPECT_EQ(decodePCM(s16, "s16"), (std::vector<float>{-1.0f, 0.999969482421875f}));
    EXPECT_EQ(decodePCM(std::vector<std::uint8_t>{0x00, 0x80, 0x00}, "s24").size(), 1u);
    float f = 1.5f;
    std::vector<std::uint8_t> f32(7, 0);
    std::memcpy(f32.data(), &f, 4);
    EXPECT_EQ(decodePCM(f32, "f32"), std::vector<float>{1.5f});
    EXPECT_TRUE(decodePCM({}, "s16").empty());
}

TEST(AudioInput, FilesAreMixedDownResampledAndFailuresDescribed) {
    ts::TempDir dir;
    // Stereo 44.1 kHz: left a tone, right silence, so the mix holds half the tone.
    const std::string stereo = dir.file("stereo.wav");
    std::vector<float> frames;
    const auto left = ts::toneFrames(44100, 44100, {440.0}, 0.5);
    for (float v : left) frames.push_back(v), frames.push_back(0.0f);
    ts::writeWav(stereo, frames, 2, 44100);
    const auto mono = readAudioFile(stereo, 16000);
    EXPECT_NEAR(static_cast<double>(mono.size()), 16000.0, 50.0);
    float peak = 0;
    for (float v : mono) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.15f);
    EXPECT_LT(peak, 0.35f);

    try {
        readAudioFile(dir.file("missing.wav"), 16000);
        FAIL();
    } catch (const AudioIOError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "could not read audio: " + dir.file("missing.wav") + ": cannot open: No such file or directory");
    }
    const std::string empty = dir.file("empty.wav");
    ts::writeWav(empty, {}, 1, 16000);
    EXPECT_TRUE(readAudioFile(empty, 16000).empty());

    // A file whose data stops before its stated length, after several blocks: the read error
    // fails the whole file instead of passing the first part off as all of it.
    const std::string whole = dir.file("long.wav"), cut = dir.file("cut.wav");
    ts::writeWav(whole, ts::toneFrames(16000 * 10, 16000, {300.0}, 0.3), 1, 16000);
    ts::truncateCopy(whole, cut, 44 + 2 * 16000 * 8);
    EXPECT_THROW(readAudioFile(cut, 16000), AudioIOError);
}

// Windows of a file hold the samples readAudioFile gives, whichever way they are asked for:
// forward with releases, backward (read again from the start), past the end, and the count.
TEST(AudioInput, FileWindowsGiveTheWholeReadsSamples) {
    ts::TempDir dir;
    const std::string path = dir.file("stereo.wav");
    std::vector<float> frames;
    const auto left = ts::toneFrames(44100 * 7, 44100, {440.0}, 0.5),
               right = ts::toneFrames(44100 * 7, 44100, {97.0}, 0.2);
    for (std::size_t i = 0; i < left.size(); ++i) frames.push_back(left[i]), frames.push_back(right[i]);
    ts::writeWav(path, frames, 2, 44100);
    const auto whole = readAudioFile(path, 16000);
    ASSERT_GT(whole.size(), 100000u);
    const auto expectRange = [&](AudioFileWindows& w, std::size_t from, std::size_t to) {
        const auto got = w.range(from, to);
        const std::size_t end = std::min(to, whole.size());
        ASSERT_EQ(got.size(), from < end ? end - from : 0) << from << ".." << to;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], whole[from + i]) << from + i;
    };
    AudioFileWindows w(path, 16000);
    EXPECT_EQ(w.endWithin(1000), 1000u);
    for (std::size_t at = 0; at < whole.size(); at += 7001) {
        expectRange(w, at, at + 9000);
        w.release(at + 7001);
    }
    AudioFileWindows counted(path, 16000);
    // Read again, each is the file it first opened, even when another lies at its path by then.
    const std::string other = dir.file("other.wav");
    ts::writeWav(other, ts::toneFrames(16000, 16000, {440.0}, 0.1), 1, 16000);
    std::filesystem::rename(other, path);
    expectRange(w, 100, 30000);  // before what is held: read again
    expectRange(w, whole.size() - 10, whole.size() + 10);
    expectRange(w, whole.size() + 5, whole.size() + 10);
    EXPECT_EQ(w.endWithin(std::numeric_limits<std::size_t>::max()), whole.size());
    EXPECT_EQ(w.total(), whole.size());
    EXPECT_EQ(counted.total(), whole.size());  // counted first, then read
    expectRange(counted, 50000, 60000);

    try {
        AudioFileWindows missing(dir.file("missing.wav"), 16000);
        FAIL();
    } catch (const AudioIOError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "could not read audio: " + dir.file("missing.wav") + ": cannot open: No such file or directory");
    }
    // A cut file is an error, not fewer samples: a WAV as it opens, a FLAC (whose header states its
    // length) once the reading reaches the cut.
    const std::string full = dir.file("long.wav"), cut = dir.file("cut.wav");
    ts::writeWav(full, ts::toneFrames(16000 * 10, 16000, {300.0}, 0.3), 1, 16000);
    ts::truncateCopy(full, cut, 44 + 2 * 16000 * 8);
    EXPECT_THROW(AudioFileWindows(cut, 16000), AudioIOError);
    const std::string flac = dir.file("long.flac"), cutFlac = dir.file("cut.flac");
    ASSERT_TRUE(ts::encodeAudio(full, flac, "-c:a flac"));
    ts::truncateCopy(flac, cutFlac, ts::fileSize(flac) / 2);
    AudioFileWindows partial(cutFlac, 16000);
    EXPECT_EQ(partial.range(0, 16000).size(), 16000u);
    EXPECT_THROW(partial.total(), AudioIOError);
}

namespace {

struct Captured {
    std::mutex m;
    std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> lines;
};

void writeFrame(int fd, std::uint8_t type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> f = {
        type, static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8),
        static_cast<std::uint8_t>(body.size() >> 16), static_cast<std::uint8_t>(body.size() >> 24)};
    f.insert(f.end(), body.begin(), body.end());
    ASSERT_EQ(::write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
}

std::vector<std::uint8_t> audioBody(std::uint32_t id, const std::vector<float>& samples) {
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(id), 0, 0, 0};
    for (float v : samples) {
        const auto s = static_cast<std::int16_t>(v * 32767);
        b.push_back(static_cast<std::uint8_t>(s & 0xFF));
        b.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// Ticks wait 1.2 times the slowest decode after the previous tick (and at least 0.35 s).
TEST(StreamTicks, SlowDecodesSpaceTheTicks) {
    wordloom::testing::ScriptedEngine engine;
    engine.encodeDelay = std::chrono::milliseconds(400);
    engine.decode = [](const std::vector<float>& a, const std::string&) {
        return std::vector<std::int32_t>{static_cast<std::int32_t>(a.size() / 8000 % 100)};  // changes as audio grows
    };
    Captured out;
    Daemon daemon(engine, [&](const std::string& line) {
        const auto o = nlohmann::json::parse(line);
        std::lock_guard lock(out.m);
        out.lines.emplace_back(std::chrono::steady_clock::now(), o);
    });
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread server([&] { daemon.serve(fds[0]); });
    writeFrame(fds[1], 1, text(R"({"type":"stream-start","id":1,"streamId":3})"));
    // Half a second of speech every 200 ms for three seconds: always work to do.
    for (int i = 0; i < 15; ++i) {
        writeFrame(fds[1], 2, audioBody(3, wordloom::testing::speech(0.5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    writeFrame(fds[1], 1, text(R"({"type":"quit"})"));
    server.join();
    close(fds[0]);
    close(fds[1]);
    std::vector<std::chrono::steady_clock::time_point> partials;
    {
        std::lock_guard lock(out.m);
        for (const auto& [t, o] : out.lines)
            if (o["type"] == "partial") partials.push_back(t);
    }
    ASSERT_GE(partials.size(), 3u);
    for (std::size_t i = 1; i < partials.size(); ++i) {
        const double gap = std::chrono::duration<double>(partials[i] - partials[i - 1]).count();
        // The first tick sees half a second of audio, too little to decode, so only the 0.35 s floor
        // holds before the second; every later tick follows a 0.4 s decode by at least 0.48 s, and
        // decodes 0.4 s itself.
        const double least = i == 1 ? 0.35 + 0.4 : 0.48 + 0.4;
        EXPECT_GE(gap, least - 0.02) << i << " of " << partials.size();
    }
}

// One ten-minute audio frame through the daemon's frame loop and ticks: every encode a tick runs
// stays within the 20 s window, and partials go on arriving while the rest of the frame waits.
TEST(StreamTicks, OneTenMinuteFrameIsEncodedInBoundedPieces) {
    wordloom::testing::ScriptedEngine engine;
    engine.decode = [](const std::vector<float>& a, const std::string&) {
        return std::vector<std::int32_t>{static_cast<std::int32_t>(a.size() / 16000 % 100)};
    };
    Captured out;
    {
        Daemon daemon(engine, [&](const std::string& line) {
            const auto o = nlohmann::json::parse(line);
            std::lock_guard lock(out.m);
            out.lines.emplace_back(std::chrono::steady_clock::now(), o);
        });
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread server([&] { daemon.serve(fds[0]); });
        writeFrame(fds[1], 1, text(R"({"type":"stream-start","id":1,"streamId":3})"));
        writeFrame(fds[1], 2, audioBody(3, wordloom::testing::speech(600.0)));
        // Three ticks' worth of partials, then stop.
        for (int waited = 0; waited < 600; ++waited) {
            {
                std::lock_guard lock(out.m);
                if (std::count_if(out.lines.begin(), out.lines.end(),
                                  [](const auto& l) { return l.second["type"] == "partial"; }) >= 3)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        writeFrame(fds[1], 1, text(R"({"type":"quit"})"));
        server.join();
        close(fds[0]);
        close(fds[1]);
    }  // the work queue has finished with the engine here
    int partials = 0;
    for (const auto& [t, o] : out.lines) partials += o["type"] == "partial";
    EXPECT_GE(partials, 3);
    ASSERT_FALSE(engine.encodedLengths.empty());
    EXPECT_LE(*std::max_element(engine.encodedLengths.begin(), engine.encodedLengths.end()), 20u * 16000u);
}
