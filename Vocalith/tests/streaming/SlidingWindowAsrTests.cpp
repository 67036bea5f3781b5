#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "streaming/SlidingWindowAsrManager.hpp"
#include "streaming/VocabularyBoosting.hpp"

using namespace vocalith;
using namespace std::chrono_literals;

TEST(SlidingWindowAsrConfig, PresetsAndValidation) {
    const auto d = SlidingWindowAsrConfig::defaultConfig();
    EXPECT_EQ(d.windowSamples(), 240000);
    EXPECT_NO_THROW(d.validate());
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.8);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::streaming().hypothesisChunkSeconds, 1.0);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(4, 0.7).hypothesisChunkSeconds, 1.0);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(1.5, 0.7).hypothesisChunkSeconds, 0.75);

    auto wide = SlidingWindowAsrConfig::custom(11.5, 0.85);
    EXPECT_EQ(wide.windowSamples(), 248000);
    try {
        wide.validate();
        FAIL() << "accepted a 15.5 s window";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.errorCase(), SlidingWindowAsrError::Case::invalidConfiguration);
        EXPECT_STREQ(e.what(),
                     "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s "
                     "(248000 samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    }
    try {
        SlidingWindowAsrConfig::custom(12, 0.85).validate();
        FAIL();
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_NE(std::string(e.what()).find("= 16.0s (256000 samples)"), std::string::npos);
    }

    auto tinyContexts = SlidingWindowAsrConfig::defaultConfig();
    tinyContexts.leftContextSeconds = tinyContexts.rightContextSeconds = 0.00003;
    EXPECT_EQ(tinyContexts.windowSamples(), 176000);

    // An empty chunk would stall the schedule; durations must be finite and not negative.
    for (double bad : {0.0, 0.00003, -1.0, std::nan("")}) {
        auto c = SlidingWindowAsrConfig::custom(bad, 0.85);
        EXPECT_THROW(c.validate(), SlidingWindowAsrError) << bad;
    }
    auto negative = SlidingWindowAsrConfig::defaultConfig();
    negative.leftContextSeconds = -2;
    EXPECT_THROW(negative.validate(), SlidingWindowAsrError);

    const auto asr = d.asrConfig();
    EXPECT_EQ(asr.sampleRate, 16000);
    EXPECT_EQ(asr.tdtConfig.blankId, 8192);
    TdtConfig custom;
    custom.maxSymbolsPerStep = 3;
    EXPECT_EQ(d.applying(custom).asrConfig().tdtConfig.maxSymbolsPerStep, 3);
    EXPECT_EQ(d.applyingLanguage(Language::german).language, Language::german);
    EXPECT_TRUE(SlidingWindowTranscriptionUpdate{}.tokens().empty());
}

TEST(SlidingWindowAsrError, Descriptions) {
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(SlidingWindowAsrError::modelProcessingFailed("boom").what(), "Model processing failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
}

namespace {

struct Step {
    std::vector<int> tokens;
    float confidence = 0.9f;
    int dropped = 0;
    bool fails = false;
};

struct Call {
    std::size_t sampleCount;
    int globalFrameOffset;
    bool isLast;
    std::size_t previousTokens;
};

// Scripted window decoder: token id n reads as the word "w<n>", 100 as "the", 101 as "cat".
class ScriptedDecoder final : public SlidingWindowDecoder {
public:
    std::vector<Step> script;
    std::function<void()> onDecode;
    std::mutex mutex;
    std::vector<Call> calls;
    float lastConfidence = 0;

    SlidingWindowChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState&,
                                             const std::vector<int>& previousTokens,
                                             const std::vector<std::int64_t>& previousTimestamps, int offset,
                                             bool isLast, std::optional<Language>) override {
        EXPECT_EQ(previousTokens.size(), previousTimestamps.size());
        std::size_t index;
        {
            std::lock_guard lock(mutex);
            index = calls.size();
            calls.push_back({samples.size(), offset, isLast, previousTokens.size()});
        }
        if (onDecode) onDecode();
        const Step step = index < script.size() ? script[index] : Step{};
        if (step.fails) throw ASRError::processingFailed("scripted failure");
        lastConfidence = step.confidence;
        SlidingWindowChunkResult r;
        r.tokens = step.tokens;
        for (std::size_t i = 0; i < step.tokens.size(); ++i) {
            r.frames.push_back(static_cast<int>(i));
            r.confidences.push_back(step.confidence);
        }
        r.droppedPreviousCount = step.dropped;
        return r;
    }
    ASRResult processTranscriptionResult(const std::vector<int>& ids, const std::vector<int>& frames,
                                         const std::vector<float>&, int, std::int64_t count,
                                         double processingTime) const override {
        ASRResult result;
        result.text = convertTokensToText(ids);
        result.confidence = lastConfidence;
        result.duration = static_cast<double>(count) / 16000;
        result.processingTime = processingTime;
        std::vector<TokenTiming> timings;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            timings.emplace_back(word(ids[i]), ids[i], frames[i] * 0.08, frames[i] * 0.08 + 0.08, lastConfidence);
        }
        result.tokenTimings = timings;
        return result;
    }
    static std::string word(int id) { return id == 100 ? "the" : id == 101 ? "cat" : "w" + std::to_string(id); }
    std::string convertTokensToText(const std::vector<int>& ids) const override {
        std::string text;
        for (int id : ids) text += (text.empty() ? "" : " ") + word(id);
        return text;
    }
    int decoderLayers() const override { return 2; }
    void cleanup() override {}
    std::vector<Call> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> engineBuffer(std::size_t frames) {
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(frames));
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
    for (std::size_t i = 0; i < frames; ++i) buffer->floatChannelData()[0][i] = 0.01f;
    return buffer;
}

void streamSeconds(SlidingWindowAsrManager& m, double seconds, double bufferSeconds = 0.5) {
    auto remaining = static_cast<std::size_t>(seconds * 16000);
    const auto step = static_cast<std::size_t>(bufferSeconds * 16000);
    while (remaining > 0) {
        const auto n = std::min(step, remaining);
        m.streamAudio(engineBuffer(n));
        remaining -= n;
    }
}

// Holds the first decode until released, so that a test can act while a window is being decoded.
struct FirstDecodeGate {
    std::function<void()> hook() {
        return [this] {
            std::unique_lock lock(mutex);
            if (entered) return;
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        };
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [this] { return entered; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
};

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    return condition();
}

struct Fixture {
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    SlidingWindowAsrManager manager;
    explicit Fixture(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig()) : manager(config) {
        manager.loadDecoder(decoder);
    }
};

}  // namespace

TEST(SlidingWindowAsrManager, WindowScheduleAndFortySecondFlush) {
    Fixture f;
    f.manager.startStreaming(AudioSource::system);
    EXPECT_EQ(f.manager.source(), AudioSource::system);
    streamSeconds(f.manager, 12.5);
    streamSeconds(f.manager, 0.4375, 0.4375);  // 12.9375 s: the first window still lacks audio
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(f.decoder->recorded().empty());
    streamSeconds(f.manager, 0.0625, 0.0625);  // 13 s
    ASSERT_TRUE(waitUntil([&] { return f.decoder->recorded().size() == 1; }));
    streamSeconds(f.manager, 27);  // 40 s in all
    f.manager.finish();
    const auto calls = f.decoder->recorded();
    ASSERT_EQ(calls.size(), 4u);
    const std::size_t lengths[] = {208000, 240000, 240000, 208000};
    const int offsets[] = {0, 112, 250, 337};  // starts 0, 9 s, 20 s, and the flush from 27 s
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].sampleCount, lengths[i]) << i;
        EXPECT_EQ(calls[i].globalFrameOffset, offsets[i]) << i;
        EXPECT_EQ(calls[i].isLast, i == 3) << i;
    }
}

TEST(SlidingWindowAsrManager, ShortStreamsAndNoAudio) {
    {
        Fixture f;
        f.decoder->script = {{{1, 2}, 0.9f}};
        f.manager.startStreaming();
        streamSeconds(f.manager, 5);
        EXPECT_EQ(f.manager.finish(), "w1 w2");
        const auto calls = f.decoder->recorded();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].sampleCount, 80000u);
        EXPECT_TRUE(calls[0].isLast);
    }
    {
        Fixture f;
        auto updates = f.manager.transcriptionUpdates();
        f.manager.startStreaming();
        EXPECT_EQ(f.manager.finish(), "");
        EXPECT_TRUE(f.decoder->recorded().empty());
        EXPECT_FALSE(updates->next(10ms));
    }
}

TEST(SlidingWindowAsrManager, ConfirmedAndVolatilePromotion) {
    {  // 8 s then finish: too little context to confirm even at 0.9
        Fixture f;
        f.decoder->script = {{{1}, 0.9f}};
        auto updates = f.manager.transcriptionUpdates();
        f.manager.startStreaming();
        streamSeconds(f.manager, 8);
        f.manager.finish();
        EXPECT_EQ(f.manager.volatileTranscript(), "w1");
        EXPECT_EQ(f.manager.confirmedTranscript(), "");
        auto u = updates->next(1000ms);
        ASSERT_TRUE(u);
        EXPECT_FALSE(u->isConfirmed);
        EXPECT_EQ(u->text, "w1");
        EXPECT_EQ(u->tokenIds, std::vector<std::int64_t>{1});
    }
    {  // confident windows: the confirmed transcript trails by one window
        Fixture f;
        f.decoder->script = {{{1}, 0.9f}, {{2}, 0.9f}, {{3}, 0.5f}, {{4}, 0.85f}};
        auto updates = f.manager.transcriptionUpdates();
        f.manager.startStreaming();
        streamSeconds(f.manager, 13);
        ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 1; }));
        EXPECT_EQ(f.manager.confirmedTranscript(), "");  // nothing volatile to promote yet
        EXPECT_EQ(f.manager.volatileTranscript(), "w1");
        streamSeconds(f.manager, 11);
        ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 2; }));
        EXPECT_EQ(f.manager.confirmedTranscript(), "w1");
        EXPECT_EQ(f.manager.volatileTranscript(), "w2");
        streamSeconds(f.manager, 11);
        ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 3; }));
        EXPECT_EQ(f.manager.confirmedTranscript(), "w1");  // low confidence stays volatile
        EXPECT_EQ(f.manager.volatileTranscript(), "w2 w3");
        streamSeconds(f.manager, 11);  // threshold is inclusive
        ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 4; }));
        EXPECT_EQ(f.manager.confirmedTranscript(), "w1 w2 w3");
        EXPECT_EQ(f.manager.volatileTranscript(), "w4");
        std::vector<bool> confirmed;
        while (auto u = updates->next(20ms)) confirmed.push_back(u->isConfirmed);
        EXPECT_EQ(confirmed, (std::vector<bool>{true, true, false, true}));
        // Token timings are in stream time: the second window starts 9 s in (frame 112).
        f.manager.cancel();
    }
}

TEST(SlidingWindowAsrManager, SeamDropRemovesTheLastWord) {
    Fixture f;
    f.decoder->script = {{{100, 101}, 0.5f}, {{7}, 0.5f, 1}, {{8}, 0.5f, 5}};
    f.manager.startStreaming();
    streamSeconds(f.manager, 13);
    ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 1; }));
    EXPECT_EQ(f.manager.volatileTranscript(), "the cat");
    streamSeconds(f.manager, 11);
    ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 2; }));
    EXPECT_EQ(f.manager.volatileTranscript(), "the w7");  // 'cat' redecoded by the next window
    streamSeconds(f.manager, 11);
    ASSERT_TRUE(waitUntil([&] { return f.manager.processedChunks() == 3; }));
    EXPECT_EQ(f.manager.volatileTranscript(), "the w7 w8");  // a drop of >= all kept tokens removes nothing
    EXPECT_EQ(f.decoder->recorded()[2].previousTokens, 2u);
    EXPECT_EQ(f.manager.finish(), "the w7 w8");
}

TEST(SlidingWindowAsrManager, FailedWindows) {
    {
        Fixture f;
        f.decoder->script = {{{}, 0, 0, true}, {{}, 0, 0, true}};
        f.manager.startStreaming();
        streamSeconds(f.manager, 20);
        try {
            f.manager.finish();
            FAIL() << "all windows failed, yet finish returned";
        } catch (const SlidingWindowAsrError& e) {
            EXPECT_EQ(e.errorCase(), SlidingWindowAsrError::Case::modelProcessingFailed);
            EXPECT_NE(std::string(e.what()).find("scripted failure"), std::string::npos);
        }
        EXPECT_EQ(f.manager.failedWindowCount(), 2);
    }
    {
        Fixture f;
        f.decoder->script = {{{}, 0, 0, true}, {{5}, 0.9f}};
        f.manager.startStreaming();
        streamSeconds(f.manager, 20);
        EXPECT_EQ(f.manager.finish(), "w5");
        EXPECT_EQ(f.manager.failedWindowCount(), 1);
    }
}

TEST(SlidingWindowAsrManager, NewestUpdateStreamReceivesAndOldOneEndingDoesNotCutIt) {
    Fixture f;
    f.decoder->script = {{{1}, 0.9f}, {{2}, 0.9f}};
    auto first = f.manager.transcriptionUpdates();
    auto second = f.manager.transcriptionUpdates();
    first->terminate();
    f.manager.startStreaming();
    streamSeconds(f.manager, 20);
    f.manager.finish();
    EXPECT_FALSE(first->next(10ms));
    auto a = second->next(1000ms);
    auto b = second->next(1000ms);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->text, "w1");
    EXPECT_EQ(b->text, "w2");
    ASSERT_EQ(b->tokenTimings.size(), 1u);
    EXPECT_NEAR(b->tokenTimings[0].startTime, 87 * 0.08, 1e-9);  // the flush window starts 7 s in
    second->terminate();
    EXPECT_TRUE(second->isFinished());
}

TEST(SlidingWindowAsrManager, ResetDuringAWindowDiscardsItsTokens) {
    Fixture f;
    FirstDecodeGate gate;
    f.decoder->script = {{{1}, 0.9f}, {{2}, 0.9f}};
    f.decoder->onDecode = gate.hook();
    f.manager.startStreaming();
    streamSeconds(f.manager, 13);
    ASSERT_TRUE(gate.waitEntered());
    f.manager.reset();
    gate.release();
    streamSeconds(f.manager, 5);
    EXPECT_EQ(f.manager.finish(), "w2");  // the fresh timeline holds only its own window
    EXPECT_EQ(f.manager.processedChunks(), 1);
    const auto calls = f.decoder->recorded();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].previousTokens, 0u);
    EXPECT_EQ(calls[1].sampleCount, 80000u);
}

// Holds every rescoring until released, as a slow vocabulary would.
class GatedVocabulary final : public VocabularyBoostingSession {
public:
    std::optional<VocabularyRescoreOutput> rescore(const std::string&, const std::vector<TokenTiming>&,
                                                   const std::vector<float>&) override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return std::nullopt;
    }
    std::size_t termCount() const override { return 1; }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
};

TEST(SlidingWindowAsrManager, StreamingAudioNeverWaitsForARescoredWindow) {
    Fixture f;
    auto vocabulary = std::make_shared<GatedVocabulary>();
    f.manager.configureVocabularyBoosting(vocabulary);
    f.manager.startStreaming();
    streamSeconds(f.manager, 13);
    {
        std::unique_lock lock(vocabulary->mutex);
        ASSERT_TRUE(vocabulary->changed.wait_for(lock, 5s, [&] { return vocabulary->entered; }));
    }
    auto more = std::async(std::launch::async, [&] { streamSeconds(f.manager, 2); });
    const bool returned = more.wait_for(5s) == std::future_status::ready;
    vocabulary->release();
    more.wait();
    EXPECT_TRUE(returned) << "streamAudio waited for the rescoring";
    f.manager.finish();
}

TEST(SlidingWindowAsrManager, ResetDiscardsWindowsCutBeforeItThatWaitForDecoding) {
    Fixture f;
    FirstDecodeGate gate;
    f.decoder->onDecode = gate.hook();
    f.decoder->script = {{{1}, 0.9f}, {{2}, 0.9f}, {{3}, 0.9f}};
    f.manager.startStreaming();
    // One 26 s buffer cuts two windows at once; the second waits while the first decodes.
    f.manager.streamAudio(engineBuffer(26 * 16000));
    ASSERT_TRUE(gate.waitEntered());
    f.manager.reset();
    gate.release();
    streamSeconds(f.manager, 5);
    EXPECT_EQ(f.manager.finish(), "w2");
    const auto calls = f.decoder->recorded();
    ASSERT_EQ(calls.size(), 2u);  // the window cut before the reset was never decoded
    EXPECT_EQ(calls[1].sampleCount, 80000u);
    EXPECT_EQ(calls[1].globalFrameOffset, 0);
    EXPECT_EQ(calls[1].previousTokens, 0u);
}

// Audio still queued behind a window being decoded belongs to the timeline the reset ends.
TEST(SlidingWindowAsrManager, ResetDiscardsAudioQueuedBeforeIt) {
    Fixture f;
    FirstDecodeGate gate;
    f.decoder->onDecode = gate.hook();
    f.decoder->script = {{{1}, 0.9f}, {{2}, 0.9f}, {{3}, 0.9f}};
    f.manager.startStreaming();
    streamSeconds(f.manager, 13);
    ASSERT_TRUE(gate.waitEntered());
    streamSeconds(f.manager, 3);  // queued while the first window decodes
    f.manager.reset();
    gate.release();
    streamSeconds(f.manager, 5);
    EXPECT_EQ(f.manager.finish(), "w2");
    const auto calls = f.decoder->recorded();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].sampleCount, 80000u);  // the 5 s after the reset and nothing before it
    EXPECT_EQ(calls[1].globalFrameOffset, 0);
}

TEST(SlidingWindowAsrManager, StartNeedsDecoderAndValidConfig) {
    SlidingWindowAsrManager bare;
    EXPECT_THROW(bare.startStreaming(), ASRError);
    Fixture wide(SlidingWindowAsrConfig::custom(12, 0.85));
    EXPECT_THROW(wide.manager.startStreaming(), SlidingWindowAsrError);
}

TEST(SlidingWindowAsrManager, RenderedLastWord) {
    using R = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("near mercator.", "near Mercator.", R{{"Mercator", "Mercator"}}),
              "Mercator");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("near mercator.", "near mercator.", R{}), "mercator.");
    EXPECT_FALSE(SlidingWindowAsrManager::renderedLastWord("   ", "x", R{}));
}

namespace {

// The batch stand-in behind the window interface, with the previous tokens of every window counted;
// `everything` gives every window all of them, as before windows were given only what they reach.
class CountingDecoder final : public SlidingWindowDecoder {
public:
    CountingDecoder(std::shared_ptr<SlidingWindowDecoder> inner, bool everything) : inner_(std::move(inner)), everything_(everything) {}
    SlidingWindowChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState& state,
                                             const std::vector<int>& previousTokens,
                                             const std::vector<std::int64_t>& previousTimestamps, int offset, bool isLast,
                                             std::optional<Language> language) override {
        {
            std::lock_guard lock(mutex_);
            passed_.push_back(previousTokens.size());
        }
        return inner_->transcribeChunk(samples, state, previousTokens, previousTimestamps, offset, isLast, language);
    }
    ASRResult processTranscriptionResult(const std::vector<int>& ids, const std::vector<int>& frames,
                                         const std::vector<float>& confidences, int length, std::int64_t count,
                                         double time) const override {
        return inner_->processTranscriptionResult(ids, frames, confidences, length, count, time);
    }
    std::string convertTokensToText(const std::vector<int>& ids) const override { return inner_->convertTokensToText(ids); }
    std::size_t unneededPreviousTokens(const std::vector<int>& tokens, const std::vector<std::int64_t>& latest,
                                       int offset) const override {
        return everything_ ? 0 : inner_->unneededPreviousTokens(tokens, latest, offset);
    }
    int decoderLayers() const override { return inner_->decoderLayers(); }
    void cleanup() override {}
    std::vector<std::size_t> passed() {
        std::lock_guard lock(mutex_);
        return passed_;
    }

private:
    std::shared_ptr<SlidingWindowDecoder> inner_;
    const bool everything_;
    std::mutex mutex_;
    std::vector<std::size_t> passed_;
};

// Dictation as the batch stand-in hears it (its encoder frames carry the joint's answers): the
// words in turn, some of several pieces and some ending a sentence, on every `step`th frame of an
// utterance of 2 to 4 s, pauses of `pause` seconds between them.
struct ScriptedDictation {
    std::uint32_t seed;
    std::vector<int> words;
    std::size_t step;
    std::pair<double, double> pause;
    double seconds;
    bool stay = false;  // each frame says its word as often as a frame may, not once
};

std::vector<float> scriptedDictation(const ScriptedDictation& script) {
    std::vector<float> audio(static_cast<std::size_t>(script.seconds * 16000), 0.0f);
    std::uint32_t seed = script.seed;
    const auto next = [&seed](double lo, double hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    std::size_t said = 0;
    for (double at = 0.3; at + 4 < script.seconds;) {
        const double end = at + next(2.0, 4.0);
        for (auto frame = static_cast<std::size_t>(at * 12.5); frame < static_cast<std::size_t>(end * 12.5);
             frame += script.step) {
            float* v = audio.data() + frame * 1280;
            v[0] = static_cast<float>(script.words[said++ % script.words.size()] + 1);  // the token id plus one
            v[1] = script.stay ? 0 : 1;  // stay on the frame, or on to the next one
            v[2] = 0.9f;
            v[11] = script.stay ? 0 : 1;  // once: blank after it was fed
        }
        at = end + next(script.pause.first, script.pause.second);
    }
    return audio;
}

}  // namespace

// Long dictations through the batch stand-in: every window gets only the previous tokens its seam
// can reach (a count that stays that of a few windows' words however long the stream has run) and
// gives exactly what it gives when handed all of them: the same updates, the same transcripts, the
// same final text. The streams differ in what the seams meet: words of several pieces and
// sentence ends, a token on every frame (more tokens in a window's overlap than its seam's own
// search reads), two words said in turn (every other previous token a candidate echo), and long
// pauses (windows with nothing new, and a last word far behind the window), and frames that
// say their word many times over (more tokens near the seam than its search reads).
TEST(SlidingWindowAsrManager, WindowsReadOnlyWhatTheirSeamReachesAndDecodeTheSame) {
    static const AsrModels models =
        AsrModels::loadLocal(std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "parakeet" / "parakeet-tdt-0.6b-v3");
    const std::vector<int> mixed{100, 506, 1, 102, 103, 2, 575, 3, 7883, 4, 5, 7956, 6};
    const ScriptedDictation streams[] = {
        {7, mixed, 3, {0.5, 1.7}, 10 * 60},
        {11, mixed, 1, {0.3, 0.8}, 4 * 60},
        {13, {506, 575, 506, 575, 7883}, 2, {0.4, 1.0}, 4 * 60},
        {17, {102, 103, 575, 102, 103, 7956}, 4, {2.0, 9.0}, 12 * 60},
        {19, {506, 575, 7883, 100, 101}, 3, {0.4, 1.0}, 5 * 60, true},
    };
    struct Run {
        std::vector<std::string> updates;
        std::string confirmed, volatileText, final;
        std::vector<std::size_t> passed;
    };
    for (const auto& script : streams) {
        SCOPED_TRACE("stream of seed " + std::to_string(script.seed));
        const auto audio = scriptedDictation(script);
        const auto run = [&](bool everything) {
            auto asr = std::make_shared<AsrManager>(SlidingWindowAsrConfig::defaultConfig().asrConfig());
            asr->loadModels(models);
            auto decoder = std::make_shared<CountingDecoder>(makeAsrManagerWindowDecoder(asr), everything);
            SlidingWindowAsrManager m;
            m.loadDecoder(decoder);
            auto updates = m.transcriptionUpdates();
            m.startStreaming();
            for (std::size_t at = 0; at < audio.size(); at += 8000) {
                using namespace platform::avfoundation;
                const std::size_t n = std::min<std::size_t>(8000, audio.size() - at);
                auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
                auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(n));
                buffer->setFrameLength(static_cast<AVAudioFrameCount>(n));
                std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), n, buffer->floatChannelData()[0]);
                m.streamAudio(std::move(buffer));
            }
            Run r;
            r.final = m.finish();
            while (auto u = updates->next(0ms)) r.updates.push_back(u->text + (u->isConfirmed ? " [c]" : ""));
            r.confirmed = m.confirmedTranscript();
            r.volatileText = m.volatileTranscript();
            r.passed = decoder->passed();
            return r;
        };
        const Run tail = run(false), whole = run(true);
        EXPECT_EQ(tail.updates, whole.updates);
        EXPECT_EQ(tail.confirmed, whole.confirmed);
        EXPECT_EQ(tail.volatileText, whole.volatileText);
        EXPECT_EQ(tail.final, whole.final);
        ASSERT_EQ(tail.passed.size(), whole.passed.size());
        ASSERT_GT(tail.passed.size(), 20u);
        EXPECT_GT(whole.passed.back(), 400u);  // all of the stream's tokens, as every window had them
        EXPECT_GT(tail.final.size(), 1000u);
        // A window reaches back about one window: its count stays within what a few windows say.
        const std::size_t most = *std::max_element(tail.passed.begin(), tail.passed.end());
        EXPECT_LT(most, whole.passed.back() / 4);
        EXPECT_GT(tail.passed.back(), 0u);
    }
}

// Windows decoded by the batch stand-in against generated histories: what a previous window said
// before this one's start, many tokens on every frame near the seam (as fast speech gives them), words
// of several pieces, sentence ends and frames a little out of order; the window says again the
// words of the overlap at their frames, then words of its own. Each window decodes the same with
// only the previous tokens the decoder says it needs as with all of them.
TEST(SlidingWindowAsrManager, AWindowDecodesTheSameWithTheTokensItsSeamReaches) {
    static const AsrModels models =
        AsrModels::loadLocal(std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "parakeet" / "parakeet-tdt-0.6b-v3");
    auto asr = std::make_shared<AsrManager>(SlidingWindowAsrConfig::defaultConfig().asrConfig());
    asr->loadModels(models);
    const auto decoder = makeAsrManagerWindowDecoder(asr);
    // Words "▁w1" ... "▁w99" and "▁Hel" "lo", and the marks "." and "?".
    constexpr int kWindowFrames = 187, kOverlap = 50;
    std::size_t trimmed = 0, seamed = 0, cases = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::uint32_t state = seed * 2654435761u;
        const auto next = [&state](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        const int offset = 200 + static_cast<int>(next(400));
        // The history: sparse, then up to four words on a frame over its last 25 frames; it ends
        // with the overlap or, now and then, just after the window's start.
        const int end = offset + (next(3) == 0 ? static_cast<int>(next(12)) : kOverlap);
        std::vector<int> tokens;
        std::vector<std::int64_t> frames;
        for (int frame = 0; frame < end;) {
            const bool dense = frame >= end - 25;
            for (int k = dense ? 1 + static_cast<int>(next(4)) : 1; k > 0; --k) {
                const int jitter = next(8) == 0 ? -static_cast<int>(next(3)) : 0;
                const auto word = next(6);
                const std::vector<int> ids = word == 0   ? std::vector<int>{102, 103}
                                             : word == 1 ? std::vector<int>{next(2) ? 7883 : 7956}
                                                         : std::vector<int>{1 + static_cast<int>(next(99))};
                for (int id : ids) {
                    tokens.push_back(id);
                    frames.push_back(std::max(0, frame + jitter));
                }
            }
            frame += dense ? 1 : 1 + static_cast<int>(next(3));
        }
        // The window: the overlap's tokens again, in order, each up to nine frames later than the
        // history has it (a window that hears more context may place it so), one on a frame; then
        // words of its own.
        const int shift = static_cast<int>(next(10));
        std::vector<float> audio(static_cast<std::size_t>(kWindowFrames) * 1280, 0.0f);
        std::size_t spoken = 0;
        const auto say = [&audio, &spoken](int frame, int id) {
            ++spoken;
            float* v = audio.data() + static_cast<std::size_t>(frame) * 1280;
            v[0] = static_cast<float>(id + 1);
            v[1] = 1;
            v[2] = 0.9f;
            v[11] = 1;
        };
        int said = -1;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const int placed = static_cast<int>(frames[i]) - offset + shift;
            const int at = std::max(placed, said + 1);
            if (placed >= 0 && at < kOverlap && next(4) != 0) say(said = at, tokens[i]);
        }
        for (int at = kOverlap + 2; at < kWindowFrames - 20; at += 2 + static_cast<int>(next(4))) {
            say(at, 1 + static_cast<int>(next(99)));
        }
        std::vector<std::int64_t> latest(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) latest[i] = std::max(frames[i], i ? latest[i - 1] : frames[i]);
        const std::size_t from = decoder->unneededPreviousTokens(tokens, latest, offset);
        ASSERT_LE(from, tokens.size());
        const std::vector<int> tailTokens(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end());
        const std::vector<std::int64_t> tailFrames(frames.begin() + static_cast<std::ptrdiff_t>(from), frames.end());
        for (const bool last : {false, true}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (last ? ", last window" : ""));
            auto wholeState = TdtDecoderState::make(asr->decoderLayerCount());
            auto tailState = TdtDecoderState::make(asr->decoderLayerCount());
            const auto whole = decoder->transcribeChunk(audio, wholeState, tokens, frames, offset, last, std::nullopt);
            const auto tail = decoder->transcribeChunk(audio, tailState, tailTokens, tailFrames, offset, last, std::nullopt);
            EXPECT_EQ(tail.tokens, whole.tokens);
            EXPECT_EQ(tail.frames, whole.frames);
            EXPECT_EQ(tail.confidences, whole.confidences);
            EXPECT_EQ(tail.encoderSequenceLength, whole.encoderSequenceLength);
            EXPECT_EQ(tail.droppedPreviousCount, whole.droppedPreviousCount);
            EXPECT_FALSE(whole.tokens.empty());
            // The seam took out what the window said again of the overlap.
            seamed += whole.tokens.size() < spoken ? 1 : 0;
            ++cases;
        }
        trimmed += from > 0 ? 1 : 0;
    }
    // The histories are long enough to be cut, and the seams have echoes to take out.
    EXPECT_GE(trimmed, 35u);
    EXPECT_GE(seamed, 60u);
    EXPECT_EQ(cases, 80u);
}
