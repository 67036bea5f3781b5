// The recognizer's buffer and file entry points over the audio layer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "AsrTestSupport.hpp"
#include "asr/AsrManager.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "avfoundation/AVError.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using asrtest::Answer;
using asrtest::tok;
namespace av = platform::avfoundation;

namespace {

const AsrModels& v2() {
    static const AsrModels m = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
    return m;
}

template <class T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// A 32-bit float WAV file of `channels` identical channels.
void writeFloatWav(const std::string& path, const std::vector<float>& samples, std::uint32_t rate,
                   std::uint16_t channels = 1) {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * channels * 4);
    out.write("RIFF", 4);
    put<std::uint32_t>(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 3);
    put<std::uint16_t>(out, channels);
    put<std::uint32_t>(out, rate);
    put<std::uint32_t>(out, rate * channels * 4);
    put<std::uint16_t>(out, static_cast<std::uint16_t>(channels * 4));
    put<std::uint16_t>(out, 32);
    out.write("data", 4);
    put<std::uint32_t>(out, dataBytes);
    for (float s : samples) {
        for (std::uint16_t c = 0; c < channels; ++c) put<float>(out, s);
    }
}

const std::vector<float>& speech() {
    static const std::vector<float> audio = asrtest::scriptedAudio(32000, {{4, tok(10)}, {8, tok(11)}});
    return audio;
}

}  // namespace

TEST(AsrManagerAudioTest, TranscribesBuffers) {
    AsrManager manager(ASRConfig::defaultConfig(), v2());
    auto format = av::AVAudioFormat::make(av::AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    ASSERT_TRUE(format);
    EXPECT_TRUE(manager.audioConverter().isTargetFormat(*format));
    auto buffer = av::AVAudioPCMBuffer::make(*format, static_cast<av::AVAudioFrameCount>(speech().size()));
    std::memcpy(buffer->floatChannelData()[0], speech().data(), speech().size() * sizeof(float));
    buffer->setFrameLength(static_cast<av::AVAudioFrameCount>(speech().size()));
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(*buffer, state).text, "hello world");

    // Two identical channels are mixed down to the same mono samples first.
    auto stereo = av::AVAudioFormat::make(av::AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, false);
    auto two = av::AVAudioPCMBuffer::make(*stereo, static_cast<av::AVAudioFrameCount>(speech().size()));
    for (int c = 0; c < 2; ++c) std::memcpy(two->floatChannelData()[c], speech().data(), speech().size() * sizeof(float));
    two->setFrameLength(static_cast<av::AVAudioFrameCount>(speech().size()));
    EXPECT_FALSE(manager.audioConverter().isTargetFormat(*stereo));
    TdtDecoderState other(2);
    EXPECT_EQ(manager.transcribe(*two, other).text, "hello world");
}

TEST(AsrManagerAudioTest, TranscribesFiles) {
    tavro::testsupport::TempDir dir;
    const std::string path = dir.file("speech.wav");
    writeFloatWav(path, speech(), 16000);
    AsrManager manager(ASRConfig::defaultConfig(), v2());
    TdtDecoderState state(2);
    ASRResult r = manager.transcribe(std::filesystem::path(path), state);
    EXPECT_EQ(r.text, "hello world");
    EXPECT_DOUBLE_EQ(r.duration, 2.0);
    EXPECT_EQ(state.lastToken, 11);

    // A file exactly at the streaming threshold is still decoded in memory.
    ASRConfig config = ASRConfig::defaultConfig();
    config.streamingThreshold = static_cast<int>(speech().size());
    AsrManager atThreshold(config, v2());
    TdtDecoderState s2(2);
    EXPECT_EQ(atThreshold.transcribe(std::filesystem::path(path), s2).text, "hello world");

    TdtDecoderState s3(2);
    EXPECT_THROW(manager.transcribe(std::filesystem::path(dir.file("absent.wav")), s3), av::AVError);
    EXPECT_EQ(AsrManager::estimatedSampleCount(44100, 441000, 16000), 160000);
    EXPECT_EQ(AsrManager::estimatedSampleCount(48000, 48001, 16000), 16001);
}

TEST(AsrManagerAudioTest, EveryRecognizerHasItsOwnConverter) {
    AsrManager a;
    AsrManager b;
    EXPECT_NE(&a.audioConverter(), &b.audioConverter());
    EXPECT_DOUBLE_EQ(a.audioConverter().targetFormat().sampleRate(), 16000);
    EXPECT_EQ(a.audioConverter().targetFormat().channelCount(), 1u);
}
