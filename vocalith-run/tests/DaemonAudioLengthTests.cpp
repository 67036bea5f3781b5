// The length of a recording is the one its container states: codecs whose frames are not the
// data's bytes over the block size are read whole, and a file that holds less than it states (a
// WAV cut after many chunks, a FLAC, an MP3 or an MP4 cut in half) is the command's error naming
// the file, after which the daemon serves the next command.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "testsupport/AudioFixtures.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::seedVadCache;
namespace ts = tavro::testsupport;

}  // namespace

TEST(DaemonAudioLengthTest, FilesLastWhatTheyStateAndACutOneIsAnErrorNamingIt) {
    TempDir data, dir;
    seedVadCache(data.path());
    const std::string tone = dir.file("tone.wav"), quiet = dir.file("quiet.wav");
    ts::writeWav(tone, ts::toneFrames(3 * 16000, 16000, {300.0}, 0.5), 1, 16000);
    ts::writeWav(quiet, std::vector<float>(16000, 0.0f), 1, 16000);
    struct Case {
        const char* name;
        double ms;         // what the file states
        double toleranceMs;  // block codecs end on a whole block
        std::size_t cutTo;   // bytes kept of the cut copy; 0: half
    };
    // Each file is made first, so the cut copies can be sized from them.
    const auto make = [&](const std::string& name, const std::string& ffmpegArgs) {
        EXPECT_TRUE(ts::runFfmpeg(ffmpegArgs + " '" + dir.file(name) + "'")) << name;
    };
    make("g722.wav", "-f lavfi -i sine=f=440:r=16000:d=2 -c:a g722");
    make("yamaha.wav", "-f lavfi -i sine=f=440:r=16000:d=2 -c:a adpcm_yamaha");
    make("yamaha-stereo-22k.wav", "-f lavfi -i sine=f=440:r=22050:d=2 -c:a adpcm_yamaha -ac 2");
    make("tone.flac", "-i '" + tone + "' -c:a flac");
    // Compressed files whose header states their length: an MP3's Xing frame count, an MP4 track's samples.
    make("tone.mp3", "-i '" + tone + "' -c:a libmp3lame -b:a 64k");
    make("tone.m4a", "-i '" + tone + "' -c:a aac -b:a 64k -movflags +faststart");
    ts::withChunksBeforeData(quiet, dir.file("many-chunks.wav"), 100);
    const Case cases[] = {
        {"g722.wav", 2000, 0, 0},
        {"yamaha.wav", 2000, 64, 0},
        {"yamaha-stereo-22k.wav", 2000, 47, 0},
        {"tone.flac", 3000, 0, 0},
        {"tone.mp3", 3000, 0, 0},
        {"tone.m4a", 3000, 64, 0},
        // 6000 of its 16000 frames cut away, behind a hundred chunks.
        {"many-chunks.wav", 1000, 0, ts::fileSize(dir.file("many-chunks.wav")) - 2 * 6000},
    };

    Daemon d({"--daemon", "--no-asr"}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
    d.untilReady();
    const auto segment = [&](const std::string& path) {
        json reply = d.ask({{"id", "v"}, {"type", "vad-segment"}, {"filePath", path}});
        while (reply.value("type", "") == "status") reply = d.next(std::chrono::milliseconds(30000));
        return reply;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir.file(c.name), cut = dir.file(std::string("cut-") + c.name);
        const json read = segment(whole);
        ASSERT_EQ(read.value("type", ""), "vad-segments") << read;
        const double ms = read["totalDurationMs"].get<double>();
        EXPECT_GE(ms, c.ms);
        EXPECT_LE(ms, c.ms + c.toleranceMs);

        ts::truncateCopy(whole, cut, c.cutTo ? c.cutTo : ts::fileSize(whole) / 2);
        const json refused = segment(cut);
        EXPECT_EQ(refused.value("type", ""), "error") << refused;
        EXPECT_NE(refused.value("message", "").find(cut), std::string::npos) << refused;
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
    }
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
}
