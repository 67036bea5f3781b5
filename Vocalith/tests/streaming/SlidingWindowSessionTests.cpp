#include <gtest/gtest.h>

#include "../asr/AsrTestSupport.hpp"
#include "asr/AsrManager.hpp"
#include "streaming/SlidingWindowAsrSession.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"

using namespace vocalith;

namespace {

const AsrModels& v3Models() {
    static const AsrModels models = AsrModels::loadLocal(asrtest::v3Dir(), AsrModelVersion::v3);
    return models;
}

std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> bufferOf(const std::vector<float>& samples,
                                                                          std::size_t from, std::size_t count) {
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(count));
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(count));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), count, buffer->floatChannelData()[0]);
    return buffer;
}

// A stand-in engine that counts what the session does to it.
class CountingEngine final : public StreamingAsrManager {
public:
    int loads = 0, resets = 0;
    bool failLoad = false;
    std::string displayName() const override { return "counting"; }
    void loadModels() override {
        ++loads;
        if (failLoad) throw std::runtime_error("no models here");
    }
    void appendAudio(const platform::avfoundation::AVAudioPCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {
        ++resets;
        throw std::runtime_error("reset failures are ignored");
    }
    void cleanup() noexcept override {}
    void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
    std::string getPartialTranscript() const override { return ""; }
};

}  // namespace

TEST(SlidingWindowAsrManager, DecodesScriptedAudioThroughTheBatchRecognizer) {
    // Tokens chosen by the audio: w5 at 1 s, w6 at 11 s, w7 at 18 s (frames of 80 ms).
    // 21 s: the flushed last window starts on a frame boundary (8 s), as the stand-in encoder needs.
    const auto samples = asrtest::scriptedAudio(21 * 16000, {{12, {5, 1}}, {137, {6, 1}}, {225, {7, 1}}});
    SlidingWindowAsrManager manager;
    manager.loadModels(v3Models());
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    for (std::size_t at = 0; at < samples.size(); at += 8000) manager.streamAudio(bufferOf(samples, at, 8000));
    EXPECT_EQ(manager.finish(), "w5 w6 w7");
    std::vector<std::int64_t> ids;
    while (auto u = updates->next(std::chrono::milliseconds(20))) ids.insert(ids.end(), u->tokenIds.begin(), u->tokenIds.end());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 6, 7}));
    manager.cleanup();
}

TEST(SlidingWindowAsrSession, StreamsPerSourceShareOneModelSet) {
    int loaderCalls = 0;
    SlidingWindowAsrSession session([&] {
        ++loaderCalls;
        return v3Models();
    });
    auto mic = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(4, 0.5));
    EXPECT_EQ(mic, again);
    EXPECT_EQ(mic->config().chunkSeconds, 11.0);
    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_NE(mic, system);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(loaderCalls, 1);

    session.removeStream(AudioSource::system);
    EXPECT_EQ(session.activeStreams().size(), 1u);
    EXPECT_THROW(session.createStream(AudioSource::system, SlidingWindowAsrConfig::custom(12, 0.85)),
                 SlidingWindowAsrError);
    EXPECT_EQ(session.activeStreams().size(), 1u);
    EXPECT_TRUE(session.modelsLoaded());
    session.removeStream(AudioSource::system);  // none there: nothing happens

    // A removed stream keeps working on its own.
    const auto samples = asrtest::scriptedAudio(3 * 16000, {{5, {9, 1}}});
    system->streamAudio(bufferOf(samples, 0, samples.size()));
    EXPECT_EQ(system->finish(), "w9");

    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.modelsLoaded());
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(loaderCalls, 2);  // models are loaded anew after a clean-up
}

TEST(SlidingWindowAsrSession, EnginesPerSource) {
    std::vector<std::shared_ptr<CountingEngine>> made;
    bool failNext = false;
    SlidingWindowAsrSession session([] { return v3Models(); }, [&](StreamingModelVariant) {
        auto engine = std::make_shared<CountingEngine>();
        engine->failLoad = failNext;
        made.push_back(engine);
        return engine;
    });
    auto a = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), a);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->loads, 1);
    failNext = true;
    EXPECT_THROW(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system), std::runtime_error);
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    session.cleanup();  // reset failures are ignored
    EXPECT_EQ(made[0]->resets, 1);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
}
