// What a file holds besides sound, and samples that are no sound. A file is opened for its audio
// alone: cover pictures and a video track are never decoded, so a recording that carries them
// costs the program what the same audio costs without them, on the command line and in the
// daemon, and reads as the same audio; of several audio streams the default one is read, and
// standard error says that the others were left. A sample that is not a finite number is the
// file's error, naming it, on every command that reads a file; the daemon serves on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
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
using vocalith_run::testing::models;
using vocalith_run::testing::seedDiarizerCache;
using vocalith_run::testing::seedVadCache;
using vocalith_run::testing::tdtDir;
namespace ts = tavro::testsupport;

struct OpenedRun {
    std::string result;  // what the program answered
    long peakKb = 0;     // its peak resident memory, from its own rusage
};

OpenedRun batchOpening(const std::string& file) {
    ts::ProcessOptions options;
    options.args = {"-m", "x", "-f", file, "--model-dir", tdtDir()};
    options.stdinFromDevNull = true;
    ts::ProcessDriver p(ts::binPath("vocalith-run"), options);
    OpenedRun r;
    r.result = p.readAll();
    EXPECT_EQ(p.wait(), 0) << p.stderrText();
    r.peakKb = p.peakResidentKilobytes().value_or(0);
    return r;
}

OpenedRun segmentsOpening(const std::string& dataHome, const std::string& file, std::string* err = nullptr) {
    Daemon d({"--daemon", "--no-asr"}, "vocalith-run", {{"XDG_DATA_HOME", dataHome}});
    d.untilReady();
    json reply = d.ask({{"id", "v"}, {"type", "vad-segment"}, {"filePath", file}});
    while (reply.value("type", "") == "status") reply = d.next(std::chrono::milliseconds(30000));
    EXPECT_EQ(reply.value("type", ""), "vad-segments") << reply;
    d.process().closeStdin();
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
    if (err) *err = d.process().stderrText();
    return {reply.dump(), d.process().peakResidentKilobytes().value_or(0)};
}

}  // namespace

TEST(DaemonAudioContentTest, PicturesAndVideoCostNothingAndTheAudioReadsTheSame) {
    TempDir data, dir;
    seedVadCache(data.path());
    const std::string wav = dir.file("speech.wav");
    // Loud enough for the stand-in detector (its threshold is 0.85), in an MP3 too.
    std::vector<float> audio = ts::toneFrames(10 * 44100, 44100, {300.0, 300.0}, 0.95);
    for (std::size_t i = 0; i < audio.size(); ++i)
        if ((i / 2 / 44100) % 3 == 2) audio[i] = 0.0f;  // two seconds of tone, one of quiet
    ts::writeWav(wav, audio, 2, 44100);
    // Three pictures and a video frame of 4000 x 4000: 64 MB each once decoded.
    const struct {
        std::string plain, carrying;
    } pairs[] = {{dir.file("plain.mp3"), dir.file("covers.mp3")}, {dir.file("plain.m4a"), dir.file("movie.mov")}};
    ASSERT_TRUE(ts::encodeAudio(wav, pairs[0].plain, "-c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(ts::makeMp3WithCoverPictures(wav, pairs[0].carrying, 3, 4000));
    ASSERT_TRUE(ts::encodeAudio(wav, pairs[1].plain, "-c:a aac -b:a 96k"));
    ASSERT_TRUE(ts::makeMovieWithPictureVideo(wav, pairs[1].carrying, 4000));
    constexpr long kSlackKb = 32 * 1024;
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.carrying);
        const OpenedRun plainBatch = batchOpening(pair.plain), carryingBatch = batchOpening(pair.carrying);
        EXPECT_EQ(carryingBatch.result, plainBatch.result);
        EXPECT_LT(carryingBatch.peakKb, plainBatch.peakKb + kSlackKb) << "without: " << plainBatch.peakKb << " KB";
        const OpenedRun plainVad = segmentsOpening(data.path(), pair.plain), carryingVad = segmentsOpening(data.path(), pair.carrying);
        EXPECT_EQ(carryingVad.result, plainVad.result);
        EXPECT_NE(plainVad.result.find("\"segments\":[{"), std::string::npos) << plainVad.result;
        EXPECT_LT(carryingVad.peakKb, plainVad.peakKb + kSlackKb) << "without: " << plainVad.peakKb << " KB";
    }

    // Two audio streams, the second marked default: it is the one read, and the other is named left.
    const std::string two = dir.file("two.mkv"), second = dir.file("second.flac");
    ASSERT_TRUE(ts::runFfmpeg("-f lavfi -i sine=f=300:r=16000:d=4 -i '" + wav +
                              "' -map 0:a -map 1:a -c:a flac -disposition:a:0 0 -disposition:a:1 default '" + two + "'"));
    ASSERT_TRUE(ts::encodeAudio(wav, second, "-c:a flac"));
    std::string err;
    const OpenedRun both = segmentsOpening(data.path(), two, &err);
    EXPECT_EQ(both.result, segmentsOpening(data.path(), second).result);
    EXPECT_NE(err.find("The audio file at " + two + " holds 2 audio streams: its default one is read, the other one is left"),
              std::string::npos)
        << err;
}

// Float WAVs of every kind that holds a value that is no number: NaN, either infinity, a double
// beyond a float's range, in the first or a later channel. Each is the command's error naming the
// file and the frame, whatever the command, and the daemon answers the next command. A finite
// value beyond full scale is sound, not an error.
TEST(DaemonAudioContentTest, ASampleThatIsNoNumberIsTheFilesErrorOnEveryCommand) {
    TempDir data, dir;
    seedVadCache(data.path());
    seedDiarizerCache(data.path());
    // Two seconds of a quiet tone with one value replaced, as 32-bit (or 64-bit) float samples.
    const auto floatWav = [&](const std::string& name, int channels, int bits, std::size_t at, double value) {
        std::vector<double> samples(2 * 16000 * std::size_t(channels));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i == at ? value : 0.3 * std::sin(0.05 * static_cast<double>(i));
        if (bits == 64) {
            ts::writeFloat64Wav(dir.file(name), samples, channels, 16000);
        } else {
            ts::writeWav(dir.file(name), std::vector<float>(samples.begin(), samples.end()), channels, 16000, true);
        }
        return dir.file(name);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string file, where;
    } bad[] = {
        {floatWav("nan.wav", 1, 32, 16000, nan), "at frame 16000 of channel 1"},
        {floatWav("inf.wav", 1, 32, 100, inf), "at frame 100 of channel 1"},
        {floatWav("minus-inf.wav", 1, 32, 31999, -inf), "at frame 31999 of channel 1"},
        {floatWav("second-channel.wav", 2, 32, 2 * 5000 + 1, nan), "at frame 5000 of channel 2"},
        {floatWav("beyond-float.wav", 1, 64, 7, 1e300), "at frame 7 of channel 1"},
    };
    const std::string loud = floatWav("loud.wav", 1, 32, 50, 1.5);
    const std::string nemotron = (models() / "nemotron_multilingual" / "bare").string();
    const std::string nemotron3 = (models() / "diarization" / "nemotron3").string();

    Daemon d({"--daemon", "--asr-model-dir", tdtDir()}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
    d.untilReady();
    const auto answer = [&](const json& command) {
        json reply = d.ask(command);
        while (reply.value("type", "") == "status") reply = d.next(std::chrono::milliseconds(60000));
        return reply;
    };
    ASSERT_EQ(answer({{"id", "n"}, {"type", "load-nemotron"}, {"modelDir", nemotron}, {"variant", "ML"}}).value("type", ""), "loaded");
    const auto commands = [&](const std::string& file) {
        const json segments = json::array({{{"start", 0.0}, {"end", 1.0}, {"text", "a"}}});
        return std::vector<json>{
            {{"id", "transcribe"}, {"type", "transcribe"}, {"filePath", file}},
            {{"id", "vad-segment"}, {"type", "vad-segment"}, {"filePath", file}},
            {{"id", "diarize"}, {"type", "diarize"}, {"filePath", file}},
            {{"id", "diarize-spans"}, {"type", "diarize-spans"}, {"filePath", file}},
            {{"id", "diarize-segments"}, {"type", "diarize-segments"}, {"filePath", file}, {"segments", segments}},
            {{"id", "nemotron3"}, {"type", "diarize-spans"}, {"filePath", file}, {"diarizer", "nemotron3"},
             {"nemotron3ModelDir", nemotron3}, {"nemotron3", {{"preset", "fast"}}}},
            {{"id", "nemotron-transcribe"}, {"type", "nemotron-transcribe"}, {"filePath", file}},
        };
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.file);
        for (const json& command : commands(b.file)) {
            SCOPED_TRACE(command["id"]);
            const json reply = answer(command);
            EXPECT_EQ(reply.value("type", ""), "error") << reply;
            EXPECT_EQ(reply.value("id", ""), command["id"]) << reply;
            const std::string message = reply.value("message", "");
            EXPECT_NE(message.find(b.file + " holds a sample that is not a finite number, " + b.where), std::string::npos) << reply;
            EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
        }
    }
    for (const json& command : commands(loud)) EXPECT_NE(answer(command).value("type", ""), "error") << command;
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);

    // The command line's file transcription says the same and fails.
    ts::ProcessOptions options;
    options.args = {"-m", "x", "-f", bad[0].file, "--model-dir", tdtDir()};
    options.stdinFromDevNull = true;
    ts::ProcessDriver p(ts::binPath("vocalith-run"), options);
    EXPECT_EQ(p.readAll(), "");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.stderrText().find(bad[0].file + " holds a sample that is not a finite number, " + bad[0].where), std::string::npos)
        << p.stderrText();
}
