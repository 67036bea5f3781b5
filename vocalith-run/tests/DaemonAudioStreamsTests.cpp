// A file is opened for its audio alone: cover pictures and a video track are never decoded, so a
// recording that carries them costs the program what the same audio costs without them, on the
// command line and in the daemon, and reads as the same audio. A file of several audio streams is
// read at its default one, and standard error says that the others were left.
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

TEST(DaemonAudioStreamsTest, PicturesAndVideoCostNothingAndTheAudioReadsTheSame) {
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
