#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "UnifiedTestSupport.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "streaming/SlidingWindowAsrManager.hpp"
#include "streaming/StreamingModelVariant.hpp"
#include "streaming/StreamingUnifiedAsrManager.hpp"
#include "streaming/UnifiedAsrManager.hpp"

using namespace vocalith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using unifiedtest::modelFolder;
using unifiedtest::squareWave;

namespace {

// Replaces whole words by the table and records every call.
class TableSession final : public VocabularyBoostingSession {
public:
    std::vector<std::pair<std::string, std::string>> table;
    bool silent = false;
    struct Seen {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t samples;
    };
    std::vector<Seen> calls;

    std::optional<VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& timings,
                                                   const std::vector<float>& samples) override {
        calls.push_back({text, timings, samples.size()});
        if (silent || timings.empty() || samples.empty()) return std::nullopt;
        VocabularyRescoreOutput out;
        out.text = text;
        for (const auto& [from, to] : table) {
            const auto at = out.text.find(from);
            if (at == std::string::npos) continue;
            out.text.replace(at, from.size(), to);
            out.replacements.push_back({from, 0.2f, to, 0.9f, true, "boosted"});
            out.detectedTerms.push_back(to);
            out.wasModified = true;
        }
        return out;
    }
    std::size_t termCount() const override { return table.size(); }
};

// Words by id: 100 "the", 101 "cat", others "w<id>".
class WordsDecoder final : public SlidingWindowDecoder {
public:
    std::vector<std::pair<std::vector<int>, int>> script;  // tokens, dropped count
    std::size_t next = 0;
    SlidingWindowChunkResult transcribeChunk(const std::vector<float>&, TdtDecoderState&, const std::vector<int>&,
                                             const std::vector<std::int64_t>&, int, bool,
                                             std::optional<Language>) override {
        const auto step = next < script.size() ? script[next] : std::pair<std::vector<int>, int>{};
        ++next;
        SlidingWindowChunkResult r;
        r.tokens = step.first;
        for (std::size_t i = 0; i < r.tokens.size(); ++i) {
            r.frames.push_back(static_cast<int>(i));
            r.confidences.push_back(0.5f);
        }
        r.droppedPreviousCount = step.second;
        return r;
    }
    ASRResult processTranscriptionResult(const std::vector<int>& ids, const std::vector<int>& frames,
                                         const std::vector<float>&, int, std::int64_t, double) const override {
        ASRResult result;
        result.text = convertTokensToText(ids);
        result.confidence = 0.5f;
        std::vector<TokenTiming> timings;
        for (std::size_t i = 0; i < ids.size(); ++i) timings.emplace_back("x", ids[i], frames[i] * 0.08, frames[i] * 0.08 + 0.08, 0.5f);
        result.tokenTimings = timings;
        return result;
    }
    std::string convertTokensToText(const std::vector<int>& ids) const override {
        std::string text;
        for (int id : ids) text += (text.empty() ? "" : " ") + (id == 100 ? std::string("the") : id == 101 ? "cat" : "w" + std::to_string(id));
        return text;
    }
    int decoderLayers() const override { return 2; }
    void cleanup() override {}
};

std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> silentBuffer(std::size_t frames) {
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(frames));
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
    return buffer;
}

}  // namespace

TEST(SlidingWindowAsrManager, RescoredWindowsAndTheRenderedLastWord) {
    auto decoder = std::make_shared<WordsDecoder>();
    decoder->script = {{{100, 101}, 0}, {{7}, 1}};
    auto session = std::make_shared<TableSession>();
    session->table = {{"cat", "Cat"}};
    SlidingWindowAsrManager manager;
    manager.loadDecoder(decoder);
    manager.configureVocabularyBoosting(session);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming();
    for (int i = 0; i < 48; ++i) manager.streamAudio(silentBuffer(8000));  // 24 s: two windows
    const auto text = manager.finish();
    ASSERT_EQ(session->calls.size(), 3u);  // 13 s, 24 s, and the flush of 22-24 s
    EXPECT_EQ(session->calls[0].text, "the cat");
    EXPECT_EQ(session->calls[0].samples, 208000u);
    ASSERT_EQ(session->calls[1].timings.size(), 1u);
    EXPECT_DOUBLE_EQ(session->calls[1].timings[0].startTime, 0.0);  // window-relative

    auto first = updates->next(1000ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "the Cat");
    EXPECT_EQ(first->ctcDetectedTerms, (std::vector<std::string>{"Cat"}));
    EXPECT_EQ(first->ctcAppliedTerms, (std::vector<std::string>{"Cat"}));
    auto second = updates->next(1000ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ctcDetectedTerms, std::vector<std::string>{});
    EXPECT_FALSE(second->ctcAppliedTerms);
    // The redecoded 'cat' is not at the end as decoded, but its rendered form 'Cat' is.
    EXPECT_EQ(manager.volatileTranscript(), "the w7");
    EXPECT_EQ(text, "the w7");  // with a session the transcripts, not the raw tokens, are final
}

TEST(UnifiedAsrManager, RescoringWithTheVocabulary) {
    UnifiedAsrManager manager;
    manager.loadModels(modelFolder);
    auto session = std::make_shared<TableSession>();
    session->table = {{"t2 t3", "TwoThree"}};
    manager.configureVocabularyBoosting(session);
    EXPECT_EQ(manager.transcribe(squareWave(5000)), "t1 TwoThree");  // 31 frames decode to t1..t3
    const auto timed = manager.transcribeWithTimings(squareWave(5000));
    EXPECT_EQ(timed.text, "t1 TwoThree");
    ASSERT_EQ(timed.tokenTimings.size(), 3u);  // the decoded tokens' timings
    EXPECT_EQ(timed.tokenTimings[1].token, " t2");
    ASSERT_EQ(session->calls.size(), 2u);
    EXPECT_EQ(session->calls[0].samples, 5000u);
    EXPECT_EQ(session->calls[1].timings, timed.tokenTimings);

    session->silent = true;
    EXPECT_EQ(manager.transcribe(squareWave(5000)), "t1 t2 t3");
}

TEST(StreamingUnifiedAsrManager, SegmentCutAndLocalTimings) {
    using T = TokenTiming;
    const std::vector<T> timings{{" a", 1, 0.0, 0.1, 1}, {"b", 2, 0.1, 0.2, 1}, {" c", 3, 0.2, 0.3, 1}, {"d", 4, 0.3, 0.4, 1}};
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, false), 2u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, true), 4u);
    EXPECT_FALSE(StreamingUnifiedAsrManager::vocabSegmentCut({}, true));
    EXPECT_FALSE(StreamingUnifiedAsrManager::vocabSegmentCut({{" a", 1, 0, 0.1, 1}, {"b", 2, 0.1, 0.2, 1}}, false));
    EXPECT_FALSE(StreamingUnifiedAsrManager::vocabSegmentCut({{"a", 1, 0, 0.1, 1}}, false));
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(timings, 0.15);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_NEAR(local[0].startTime, 0.05, 1e-12);
    EXPECT_NEAR(local[1].endTime, 0.25, 1e-12);
}

TEST(StreamingUnifiedAsrManager, BoostedSegmentsWaitForFifteenSecondsOrTheEnd) {
    StreamingUnifiedAsrManager manager(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms));
    manager.loadModels(modelFolder);
    auto session = std::make_shared<TableSession>();
    session->table = {{"t1 t2", "Twelve"}};
    manager.configureVocabularyBoosting(session);
    EXPECT_EQ(manager.getPartialTranscript(), "");  // nothing heard: an empty text, not a fault
    manager.appendSamples(squareWave(33280));
    manager.processBufferedAudio();
    EXPECT_TRUE(session->calls.empty());  // less than 15 s held
    EXPECT_EQ(manager.getPartialTranscript(), "t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13");
    const auto text = manager.finish();
    ASSERT_EQ(session->calls.size(), 1u);  // everything at once
    EXPECT_EQ(session->calls[0].timings.size(), 26u);
    EXPECT_EQ(session->calls[0].samples, 33280u);
    EXPECT_EQ(text.substr(0, 10), "Twelve t3 ");
    EXPECT_EQ(manager.vocabAudioCount(), 0u);
    EXPECT_EQ(manager.vocabAudioGlobalStart(), 33280);
}

TEST(StreamingUnifiedAsrManager, TimingsBeforeTheBoostedAudioAreNotRescored) {
    StreamingUnifiedAsrManager manager(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms));
    manager.loadModels(modelFolder);
    manager.appendSamples(squareWave(33280));
    manager.processBufferedAudio();  // frames 0-12 decoded before boosting starts
    auto session = std::make_shared<TableSession>();
    session->table = {{"t14", "X"}};
    manager.configureVocabularyBoosting(session);  // held audio starts at 2.08 s
    const auto text = manager.finish();  // frames 13-25 (1.04 s on) lie before it
    EXPECT_TRUE(session->calls.empty());
    EXPECT_EQ(text, "t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 t17 t18 t19 t20 t21 t22 t23 t24 t25 t26");
}
