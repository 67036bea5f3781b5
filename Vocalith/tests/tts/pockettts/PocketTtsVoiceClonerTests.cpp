// Voice cloning through the encoder stand-in (conditioning value (f, d) = sample f * 1920 + d),
// from samples and from a WAV file written here, the re-projection, and the cloned voice file.
#include <gtest/gtest.h>

#include <cmath>

#include "PocketTtsPackSupport.hpp"
#include "runtime/AudioWAV.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/pockettts/PocketTtsVoiceCloner.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
namespace Cloner = vocalith::PocketTtsVoiceCloner;

namespace {

const platform::coreml::MLModel& encoder() {
    static const auto model = platform::coreml::MLModel::load(encoderBundle());
    return *model;
}

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f;
    return v;
}

}  // namespace

TEST(PocketTtsVoiceCloner, ClonesOnlyTheFramesThatHoldAudio) {
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    for (const auto& c : {Case{24000, 13}, Case{300000, 125}}) {
        const auto samples = ramp(c.samples);
        const auto voice = Cloner::cloneVoice(samples, encoder(), std::nullopt);
        EXPECT_EQ(voice.promptLength, c.frames) << c.samples;
        ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
        EXPECT_FALSE(voice.cacheSnapshot);
        // frame 12 of the 1 s input: its first 960 samples are audio, the rest zero padding
        EXPECT_FLOAT_EQ(voice.audioPrompt[12 * 1024 + 5], samples[12 * 1920 + 5]);
        if (c.samples == 24000) {
            EXPECT_EQ(voice.audioPrompt[12 * 1024 + 1000], 0.0f);
        }
    }
    expectProcessingFailed([] { Cloner::cloneVoice(ramp(23999), encoder(), std::nullopt); },
                           "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
}

TEST(PocketTtsVoiceCloner, ReprojectsThroughTheLatent) {
    // pinv picks embedding dims 0..31 into the latent; targetProj writes latent k to dim 1023 - k.
    Cloner::SpeakerProjection projection{std::vector<float>(32768, 0.0f), std::vector<float>(32768, 0.0f)};
    for (int k = 0; k < 32; ++k) {
        projection.encoderRecoverPinv[static_cast<std::size_t>(k * 32 + k)] = 1.0f;
        projection.targetProj[static_cast<std::size_t>((1023 - k) * 32 + k)] = 2.0f;
    }
    const auto voice = Cloner::cloneVoice(ramp(48000), encoder(), projection);
    ASSERT_EQ(voice.promptLength, 25);
    const auto plain = Cloner::cloneVoice(ramp(48000), encoder(), std::nullopt);
    for (int f : {0, 7, 24}) {
        EXPECT_FLOAT_EQ(voice.audioPrompt[static_cast<std::size_t>(f * 1024 + 1023)], 2.0f * plain.audioPrompt[static_cast<std::size_t>(f * 1024)]);
        EXPECT_FLOAT_EQ(voice.audioPrompt[static_cast<std::size_t>(f * 1024 + 992)], 2.0f * plain.audioPrompt[static_cast<std::size_t>(f * 1024 + 31)]);
        EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(f * 1024 + 500)], 0.0f);
    }
    EXPECT_TRUE(Cloner::reproject({}, 0, projection).empty());
}

TEST(PocketTtsVoiceCloner, ClonesFromAnAudioFile) {
    tavro::testsupport::TempDir dir;
    const fs::path wav = dir.file("ref.wav");
    // 2 s at 24 kHz, so no resampling: the prompt holds the 16-bit samples back.
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    writeBytes(wav, AudioWAV::data(samples, 24000, false));
    const auto voice = Cloner::cloneVoice(wav, encoder(), std::nullopt);
    EXPECT_EQ(voice.promptLength, 25);
    EXPECT_NEAR(voice.audioPrompt[3 * 1024 + 100], samples[3 * 1920 + 100], 1e-4);

    writeBytes(dir.file("empty.wav"), AudioWAV::data({}, 24000, false));
    try {
        Cloner::cloneVoice(fs::path(dir.file("empty.wav")), encoder(), std::nullopt);
        FAIL() << "no error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload().rfind("Failed to load audio file: ", 0), 0u) << e.payload();
        EXPECT_NE(e.payload().find("Audio file contains no samples"), std::string::npos) << e.payload();
    }
    expectProcessingFailed([&] { Cloner::cloneVoice(fs::path(dir.file("none.wav")), encoder(), std::nullopt); },
                           [&] {
                               try {
                                   Cloner::loadAudio(dir.file("none.wav"));
                               } catch (const PocketTTSError& e) {
                                   return e.payload();
                               }
                               return std::string();
                           }());
}

TEST(PocketTtsVoiceCloner, SavesAndLoadsClonedVoiceFiles) {
    tavro::testsupport::TempDir dir;
    for (std::int64_t frames : {1, 125}) {
        PocketTtsVoiceData voice;
        voice.audioPrompt = ramp(static_cast<std::size_t>(frames * 1024));
        voice.promptLength = frames;
        const fs::path file = dir.file("v.bin");
        Cloner::saveVoice(voice, file);
        EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(frames * 4096));
        const auto back = Cloner::loadVoice(file);
        EXPECT_EQ(back.promptLength, frames);
        EXPECT_EQ(back.audioPrompt, voice.audioPrompt);
    }
    struct Case {
        std::size_t bytes;
        std::string message;
    };
    const Case cases[] = {{0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
                          {4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
                          {4097, ""},
                          {126 * 4096, "Voice file too large: 126 frames (max 125)"}};
    for (const auto& c : cases) {
        const fs::path file = dir.file("c.bin");
        writeBytes(file, std::vector<std::uint8_t>(c.bytes, 0));
        if (c.message.empty()) {
            EXPECT_EQ(Cloner::loadVoice(file).promptLength, 1);
        } else {
            expectProcessingFailed([&] { Cloner::loadVoice(file); }, c.message);
        }
    }
}
