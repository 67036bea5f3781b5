// Obtaining the detector's model (cache folder and loopback hub) and scoring audio files and
// buffers of other formats.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../models/HubTestSupport.hpp"
#include "VadTestSupport.hpp"
#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "models/Repo.hpp"
#include "runtime/AudioConverter.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

TEST(VadLoading, FromAModelsFolderThatHoldsTheBundle) {
    hubtest::EnvGuard env;
    env.set("REGISTRY_URL", "http://127.0.0.1:9");  // nothing listens there: any request would fail
    hubtest::LogCapture log;
    VadConfig config;
    config.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    tavro::testsupport::TempDir base;
    std::filesystem::copy(vadtest::vadDir() / "home", base.path(), std::filesystem::copy_options::recursive);
    VadManager vad(config, std::filesystem::path(base.path()));
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_EQ(vad.currentConfig().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.contains("[VadManager] VAD model loaded successfully"));
    EXPECT_TRUE(log.contains("[VadManager] VAD system initialized in 0.")) << log.all();
    EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);
}

class VadHub : public hubtest::HubTest {};

TEST_F(VadHub, DownloadsTheBundleWhenMissing) {
    const std::string repo(remotePath(Repo::vad));
    const auto bundle = vadtest::vadDir() / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    for (const char* file : {"model.onnx", "coremldata.bin"}) {
        put(repo, "main", std::string("silero-vad-unified-256ms-v6.2.1.mlmodelc/") + file,
            hubtest::readAll(bundle / file));
    }
    std::vector<DownloadProgress> progress;
    VadManager vad(VadConfig{}, std::filesystem::path(cache.path()),
                   [&](const DownloadProgress& p) { progress.push_back(p); });
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(std::filesystem::exists(cacheDir() / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" /
                                        "model.onnx"));
    EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.25f)).probability, 0.25f);
}

TEST_F(VadHub, AHubWithoutTheModelFailsTheLoad) {
    put(std::string(remotePath(Repo::vad)), "main", "README.md", "nothing here");
    EXPECT_ANY_THROW(VadManager(VadConfig{}, std::filesystem::path(cache.path())));
}

TEST(VadAudio, FilesAndBuffersOfOtherFormats) {
    auto vad = vadtest::makeVad();
    tavro::testsupport::TempDir dir;
    // 44.1 kHz stereo: 1 s silence, 1 s tone at 0.95, 1 s silence.
    const int rate = 44100;
    std::vector<float> frames;
    for (int i = 0; i < 3 * rate; ++i) {
        const bool on = i >= rate && i < 2 * rate;
        const float v = on ? 0.95f * static_cast<float>(std::sin(2 * M_PI * 300.0 * i / rate)) : 0.0f;
        frames.push_back(v);
        frames.push_back(v);
    }
    const std::string wav = dir.path() + "/tone.wav";
    tavro::testsupport::writeWav(wav, frames, 2, rate, true);
    const auto results = vad->process(std::filesystem::path(wav));
    EXPECT_NEAR(static_cast<double>(results.size()), 48000.0 / 4096.0, 1.0);
    const auto segments = vad->segmentSpeech(AudioConverter().resampleAudioFile(wav));
    ASSERT_EQ(segments.size(), 1u);
    // The tone covers 1 s to 2 s; ranges lie on the 256 ms grid, padded by 0.1 s.
    EXPECT_NEAR(segments[0].startTime, 1.0, 0.256 + 0.1);
    EXPECT_NEAR(segments[0].endTime, 2.0, 0.256 + 0.1);

    EXPECT_ANY_THROW(vad->process(std::filesystem::path(dir.path() + "/missing.wav")));

    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 48000, 2, false);
    auto buffer = AVAudioPCMBuffer::make(*format, 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i) buffer->floatChannelData()[c][i] = 0.6f;
    buffer->setFrameLength(48000);
    const auto fromBuffer = vad->process(*buffer);
    EXPECT_NEAR(static_cast<double>(fromBuffer.size()), 16000.0 / 4096.0, 1.0);
    EXPECT_NEAR(fromBuffer[1].probability, 0.6f, 1e-3);
}

TEST(VadAudio, SpeechRegionsOfSynthesizedSpeech) {
    if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
    tavro::testsupport::TempDir dir;
    const std::string wav = dir.path() + "/speech.wav";
    ASSERT_EQ(std::system((std::string(tavro::testsupport::kNoSoundServer) + "espeak-ng -w '" + wav + "' 'first sentence here' 2>/dev/null").c_str()), 0);
    const auto speech = AudioConverter().resampleAudioFile(wav);
    // Two copies with two seconds of silence between them and around them.
    std::vector<float> samples(32000, 0.0f);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.insert(samples.end(), 32000, 0.0f);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.insert(samples.end(), 32000, 0.0f);
    auto vad = vadtest::makeVad(0.3f);  // the stand-in scores peaks; synthetic speech peaks well above this
    const auto segments = vad->segmentSpeech(samples);
    ASSERT_EQ(segments.size(), 2u);
    const double speechSeconds = static_cast<double>(speech.size()) / 16000.0;
    EXPECT_LT(segments[0].startTime, 2.0 + 0.3);
    EXPECT_GT(segments[0].endTime, 2.0 + speechSeconds * 0.5);
    EXPECT_GT(segments[1].startTime, 2.0 + speechSeconds + 1.0);
    EXPECT_LT(segments[1].endTime, 4.0 + 2 * speechSeconds + 0.5);
    EXPECT_EQ(vad->segmentSpeechAudio(samples).size(), 2u);

    // Live: the same recording in 4096-sample steps starts and ends speech twice.
    auto state = vad->makeStreamState();
    std::vector<VadStreamEvent> events;
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, samples.size() - at);
        auto r = vad->processStreamingChunk(std::span<const float>(samples.data() + at, n), state, {}, true, 2);
        if (r.event) events.push_back(*r.event);
        state = r.state;
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].isStart());
    EXPECT_TRUE(events[1].isEnd());
    EXPECT_TRUE(events[2].isStart());
    EXPECT_TRUE(events[3].isEnd());
    EXPECT_LT(events[0].sampleIndex, events[1].sampleIndex);
    EXPECT_LT(events[1].sampleIndex, events[2].sampleIndex);
    EXPECT_NEAR(*events[0].time, static_cast<double>(events[0].sampleIndex) / 16000.0, 0.005);
}
