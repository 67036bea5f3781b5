// The end-of-utterance recognizer on real audio: tone bursts and synthetic speech through the
// energy-driven stand-in, fed in live-sized buffers, converted from other formats, and loaded
// through the model cache and a loopback hub.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../models/HubTestSupport.hpp"
#include "EouTestSupport.hpp"
#include "asr/PieceText.hpp"
#include "models/Repo.hpp"
#include "runtime/AudioConverter.hpp"
#include "streaming/StreamingAsrUtils.hpp"
#include "tavro/Trim.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using namespace eoutest;

namespace {

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Silence, speech-loud tone, silence: 0.5 s, 1 s, 4 s (enough for two 1280 ms chunks after the end).
std::vector<float> burst() { return concat({silence(8000), tone(16000), silence(64000)}); }

struct StreamOutcome {
    std::vector<std::string> partials;
    std::vector<std::string> eous;
    std::vector<std::int64_t> tokenMs;
    std::vector<std::int64_t> eouMs;
    std::string finalText;
};

StreamOutcome runStream(StreamingEouAsrManager& m, const std::vector<float>& samples, std::size_t piece) {
    Recorder rec;
    rec.attach(m);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        m.process(*pcm(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                          samples.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    StreamOutcome out{rec.partials, rec.eous, m.getTokenTimestampsMs(), m.getEouTimestampsMs(), {}};
    out.finalText = m.finish();
    m.setPartialCallback({});  // the recorder goes out of scope
    m.setEouCallback({});
    return out;
}

}  // namespace

TEST(StreamingEouAudio, ToneBurstAtEveryChunkSize) {
    for (auto size : allStreamingChunkSizes) {
        SCOPED_TRACE(std::string(caseName(size)));
        StreamingEouAsrManager m({}, size);
        m.loadModels(energyFolder(size));
        const auto out = runStream(m, burst(), 1600);  // 100 ms buffers
        ASSERT_FALSE(out.partials.empty());
        // Each partial is the whole transcript so far: every one extends the previous.
        for (std::size_t i = 1; i < out.partials.size(); ++i) {
            EXPECT_EQ(out.partials[i].rfind(out.partials[i - 1], 0), 0u) << out.partials[i];
        }
        EXPECT_EQ(out.finalText, out.partials.back());
        EXPECT_EQ(out.finalText.rfind("t1 t2", 0), 0u) << out.finalText;
        // Tokens only where the tone is (0.5 s to 1.5 s), give or take one window.
        const std::int64_t windowMs = durationMs(size);
        for (auto t : out.tokenMs) {
            EXPECT_GE(t, 500 - windowMs);
            EXPECT_LT(t, 1500 + windowMs);
        }
        // One confirmed end, 1280 ms or a little more after the tone stopped.
        ASSERT_EQ(out.eouMs.size(), 1u);
        EXPECT_GE(out.eouMs[0], 1500 + 1280 - windowMs);
        EXPECT_LE(out.eouMs[0], 1500 + 1280 + 2 * windowMs);
        EXPECT_EQ(out.eous, (std::vector<std::string>{out.partials.back()}));
    }
}

TEST(StreamingEouAudio, BufferSizesAndFormatsDoNotChangeTheResult) {
    const auto samples = burst();
    StreamingEouAsrManager a({}, StreamingChunkSize::ms320);
    a.loadModels(energyFolder(StreamingChunkSize::ms320));
    const auto reference = runStream(a, samples, 1600);

    for (std::size_t piece : {160u, 4096u, 64000u}) {
        a.reset();
        const auto other = runStream(a, samples, piece);
        EXPECT_EQ(other.finalText, reference.finalText) << piece;
        EXPECT_EQ(other.tokenMs, reference.tokenMs) << piece;
        EXPECT_EQ(other.eouMs, reference.eouMs) << piece;
    }

    // appendAudio + processBufferedAudio is process() in two steps.
    a.reset();
    a.appendAudio(*pcm(samples));
    a.processBufferedAudio();
    EXPECT_EQ(a.getTokenTimestampsMs(), reference.tokenMs);
    EXPECT_EQ(a.finish(), reference.finalText);

    // The same audio as 48 kHz stereo is converted to engine audio first.
    std::vector<float> stereo;
    for (std::size_t i = 0; i < samples.size() * 3; ++i) {
        const float v = samples[i / 3];
        stereo.push_back(v);
        stereo.push_back(v);
    }
    a.reset();
    a.process(*pcm(stereo, 48000, 2));
    EXPECT_EQ(a.getEouTimestampsMs(), reference.eouMs);
    EXPECT_FALSE(a.finish().empty());

    // 16-bit samples, as the capture programs send them; an empty buffer adds nothing.
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, false);
    auto ints = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ints->int16ChannelData()[0][i] = static_cast<std::int16_t>(std::lround(samples[i] * 32767.0f));
    }
    ints->setFrameLength(static_cast<AVAudioFrameCount>(samples.size()));
    a.reset();
    a.process(*pcm({}));
    a.process(*ints);
    EXPECT_EQ(a.getTokenTimestampsMs(), reference.tokenMs);
    EXPECT_EQ(a.getEouTimestampsMs(), reference.eouMs);
    EXPECT_EQ(a.finish(), reference.finalText);
}

TEST(StreamingEouAudio, SynthesizedSpeech) {
    if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
    tavro::testsupport::TempDir dir;
    const std::string wav = dir.path() + "/speech.wav";
    ASSERT_EQ(std::system((std::string(tavro::testsupport::kNoSoundServer) + "espeak-ng -w '" + wav + "' 'please start the meeting notes now' 2>/dev/null").c_str()), 0);
    AudioConverter converter;
    const auto speech = converter.resampleAudioFile(wav);
    ASSERT_GT(speech.size(), 16000u);

    StreamingEouAsrManager m({}, StreamingChunkSize::ms160);
    m.loadModels(energyFolder(StreamingChunkSize::ms160));
    Recorder rec;
    rec.attach(m);
    for (std::size_t at = 0; at < speech.size(); at += 320) {  // 20 ms buffers, as a microphone sends
        const std::size_t n = std::min<std::size_t>(320, speech.size() - at);
        m.process(*pcm(std::vector<float>(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                          speech.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    EXPECT_FALSE(rec.partials.empty());
    m.injectSilence(2.0);
    m.processBufferedAudio();
    EXPECT_TRUE(m.eouDetected());
    ASSERT_EQ(rec.eous.size(), 1u);
    EXPECT_GE(m.getEouTimestampsMs().at(0), 1280);
    EXPECT_EQ(m.finish(), rec.partials.back());
}

TEST(StreamingAsrUtils, ProcessRemainingAudio) {
    std::vector<float> list;
    int calls = 0;
    std::vector<float> seen;
    auto op = [&](std::span<const float> w) {
        ++calls;
        seen.assign(w.begin(), w.end());
    };
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(list, 2560, op));
    EXPECT_EQ(calls, 0);

    list.assign(100, 1.0f);
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(list, 2560, op));
    ASSERT_EQ(seen.size(), 2560u);
    EXPECT_EQ(std::count(seen.begin(), seen.begin() + 100, 1.0f), 100);
    EXPECT_EQ(std::count(seen.begin() + 100, seen.end(), 0.0f), 2460);
    EXPECT_TRUE(list.empty());

    list.assign(3000, 2.0f);
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(list, 2560, op));
    EXPECT_EQ(seen.size(), 2560u);
    EXPECT_TRUE(list.empty());  // the other 440 are gone

    list.assign(10, 3.0f);
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(list, 2560,
                                                          [](std::span<const float>) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(list.size(), 2560u);  // keeps its padded content

    std::vector<int> ids{1, 2};
    int chunks = 7;
    StreamingAsrUtils::resetSharedState(list, ids, chunks);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(chunks, 0);
}

TEST(StreamingAsrUtils, AppendAudioConvertsOnlyWhenNeeded) {
    AudioConverter converter;
    std::vector<float> list{9.0f};
    const std::vector<float> engine{0.1f, -0.2f, 0.3f};
    StreamingAsrUtils::appendAudio(*pcm(engine), converter, list);
    EXPECT_EQ(list, (std::vector<float>{9.0f, 0.1f, -0.2f, 0.3f}));

    // One second of 48 kHz stereo becomes about one second of 16 kHz mono.
    list.clear();
    std::vector<float> stereo(48000 * 2, 0.25f);
    StreamingAsrUtils::appendAudio(*pcm(stereo, 48000, 2), converter, list);
    EXPECT_NEAR(static_cast<double>(list.size()), 16000.0, 40.0);
    EXPECT_NEAR(list[list.size() / 2], 0.25f, 1e-3);
}

// Ten minutes of dictation (two seconds of speech, one of pause) in 100 ms buffers, its text
// handed out at every chunk that adds tokens and asked for at every pause: every partial is the
// text of all the stream's pieces, and each token is turned into text once, so a chunk late in
// the stream costs what an early one does.
TEST(StreamingEouAudio, ALongStreamTurnsEachTokenIntoTextOnce) {
    StreamingEouAsrManager m({}, StreamingChunkSize::ms320);
    m.loadModels(energyFolder(StreamingChunkSize::ms320));
    // Each partial extends the one before; the latest is kept to be checked against the pieces.
    std::string latest;
    std::size_t partials = 0, notExtending = 0;
    m.setPartialCallback([&](const std::string& text) {
        if (text.size() <= latest.size() || text.compare(0, latest.size(), latest) != 0) ++notExtending;
        latest = text;
        ++partials;
    });
    const auto speech = tone(32000), pause = silence(16000);
    const auto textOf = [](const std::vector<std::string>& pieces) {
        std::string joined;
        for (const auto& p : pieces) joined += p;
        return std::string(tavro::trimmedHorizontalSpace(PieceText::replacingWordMarks(joined)));
    };
    for (int second = 0; second < 10 * 60; second += 3) {
        const std::size_t before = partials;
        for (const auto* part : {&speech, &pause}) {
            for (std::size_t at = 0; at < part->size(); at += 1600) {
                m.process(*pcm(std::vector<float>(part->begin() + static_cast<std::ptrdiff_t>(at),
                                                  part->begin() + static_cast<std::ptrdiff_t>(at + 1600))));
            }
        }
        ASSERT_GT(partials, before);
        // The count only grows: a chunk that converted more than its own tokens would show here.
        const auto pieces = m.getRawTokenStrings();
        ASSERT_EQ(m.tokensConvertedToText(), pieces.size()) << "at " << second << " s";
        ASSERT_EQ(latest, textOf(pieces)) << "at " << second << " s";
        ASSERT_EQ(m.getPartialTranscript(), latest);
    }
    EXPECT_EQ(notExtending, 0u);
    EXPECT_GT(m.getRawTokenStrings().size(), 10000u);
    EXPECT_EQ(m.finish(), latest);
    EXPECT_EQ(m.tokensConvertedToText(), 0u);
    m.setPartialCallback({});
}

TEST(StreamingEouAudio, FetchingLoadUsesTheCacheLayout) {
    // Present files: no hub needed. The model folder is <base>/parakeet-eou-streaming/<size>.
    hubtest::EnvGuard env;
    env.set("REGISTRY_URL", "http://127.0.0.1:9");  // nothing listens there: any request would fail
    StreamingEouAsrManager m({}, StreamingChunkSize::ms160);
    platform::coreml::MLModelConfiguration cpu;
    cpu.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    m.loadModels(energyBase(), cpu, {});
    EXPECT_EQ(m.configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    const auto out = runStream(m, burst(), 1600);
    EXPECT_FALSE(out.finalText.empty());
}

class StreamingEouHub : public hubtest::HubTest {};

TEST_F(StreamingEouHub, DownloadsMissingModelsThenLoadsThem) {
    // The hub holds the 320 ms set under the repository's sub-folder.
    const std::string repo(remotePath(Repo::parakeetEou320));
    const std::string sub(*subPath(Repo::parakeetEou320));
    const auto source = energyFolder(StreamingChunkSize::ms320);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const auto rel = std::filesystem::relative(entry.path(), source).string();
        put(repo, "main", sub + "/" + rel, hubtest::readAll(entry.path()));
    }
    StreamingEouAsrManager m({}, StreamingChunkSize::ms320);
    std::vector<DownloadProgress> progress;
    m.loadModels(std::filesystem::path(cache.path()), std::nullopt,
                 [&](const DownloadProgress& p) { progress.push_back(p); });
    EXPECT_FALSE(progress.empty());
    const auto folder = std::filesystem::path(cache.path()) / std::string(folderName(Repo::parakeetEou320));
    EXPECT_TRUE(std::filesystem::exists(folder / "vocab.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "streaming_encoder.mlmodelc" / "model.onnx"));
    const auto out = runStream(m, burst(), 1600);
    EXPECT_EQ(out.eouMs.size(), 1u);
}
