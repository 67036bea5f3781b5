#include <gtest/gtest.h>

#include <cmath>

#include "../streaming/EouTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

using namespace vocalith;
using eoutest::LogCapture;
using eoutest::ScopedEnv;
using eoutest::tone;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Processor = NemotronMultilingualChunkProcessor;
namespace fs = std::filesystem;

namespace {

using nemotrontest::folder;
using nemotrontest::kChunk;
using nemotrontest::zeros;

struct Stream {
    std::shared_ptr<Processor> processor;
    StreamingNemotronMultilingualAsrManager manager;
    std::vector<std::string> partials;

    explicit Stream(const std::string& name, Processor::Gate gate = {})
        : processor(std::make_shared<Processor>(gate)), manager(std::nullopt, processor) {
        manager.loadModels(folder(name));
        manager.reset();
        manager.setPartialCallback([this](const std::string& t) { partials.push_back(t); });
    }
    void feed(const std::vector<float>& samples) { manager.process(std::span<const float>(samples)); }
    std::vector<int> ids() { return manager.state().decode.accumulatedTokenIds; }
};

const std::vector<int> kScriptIds{20, 10, 11, 12};

}  // namespace

TEST(MultilingualChunkDecoding, EveryArrangementDecodesTheScript) {
    struct Row {
        const char* folder;
        std::optional<std::string> speculative;
        bool usesSpeculation;
    };
    // Folders whose other models follow a decoy script: only the preferred arrangement yields the text.
    for (const Row& r : {Row{"bare", std::nullopt, false}, Row{"merged_only", std::nullopt, false},
                         Row{"argmax_only", std::nullopt, false}, Row{"noencproj_merged", std::nullopt, false},
                         Row{"all_fused", std::nullopt, false}, Row{"merged_bare", std::nullopt, false},
                         Row{"bare_batched", std::nullopt, true}, Row{"bare_batched", "No", false},
                         Row{"batched_decoy", "FALSE", false}, Row{"batched_decoy", "off", true},
                         Row{"batched_fp16", std::nullopt, true}}) {
        SCOPED_TRACE(std::string(r.folder) + " " + r.speculative.value_or("<unset>"));
        ScopedEnv spec("VOCALITH_ENABLE_SMART_SPECULATIVE", r.speculative);
        Stream s(r.folder);
        const auto before = s.manager.counters();
        s.feed(zeros(4 * kChunk));
        const auto after = s.manager.counters();
        if (std::string(r.folder) == "batched_decoy" && r.usesSpeculation) {
            // The decoy batched joint finds "w13" on frame 0; the drain then follows the script.
            EXPECT_EQ(s.ids().front(), 13);
        } else {
            EXPECT_EQ(s.ids(), kScriptIds);
        }
        EXPECT_EQ(after.specWindowsTotal > before.specWindowsTotal, r.usesSpeculation);
        if (std::string(r.folder) == "bare_batched" && r.usesSpeculation) {
            // Windows: two hits in the first chunk, one all-blank chunk, one hit, one all-blank chunk.
            EXPECT_EQ(after.specWindowsTotal - before.specWindowsTotal, 5);
            EXPECT_EQ(after.specWindowsHitNonBlank - before.specWindowsHitNonBlank, 3);
        }
        EXPECT_EQ(after.specWindowsTotal - before.specWindowsTotal,
                  (after.specWindowsAllBlank - before.specWindowsAllBlank) +
                      (after.specWindowsHitNonBlank - before.specWindowsHitNonBlank));
        if (std::string(r.folder) == "batched_decoy") continue;
        EXPECT_EQ(s.partials, (std::vector<std::string>{"hallo welt", "hallo welt bonjour"}));
        const auto timings = s.manager.getTokenTimings();
        ASSERT_EQ(timings.size(), 3u);  // the tag gets none
        EXPECT_NEAR(timings[0].startTime, 0.0, 1e-9);
        EXPECT_NEAR(timings[1].startTime, 0.08, 1e-9);
        EXPECT_NEAR(timings[2].startTime, 0.40, 1e-9);
        EXPECT_EQ(timings[2].token, "\u2581bonjour");
        EXPECT_EQ(s.manager.detectedLanguage(), "en");
        EXPECT_EQ(s.manager.state().decode.absoluteFrameBase, 8);
        EXPECT_EQ(s.manager.state().decode.processedChunks, 4);
        EXPECT_EQ(s.manager.finish(), "hallo welt bonjour");
    }
}

TEST(MultilingualChunkDecoding, TenTokensAtMostOnOneFrame) {
    for (const char* name : {"cap"}) {
        Stream s(name);
        s.feed(zeros(kChunk));
        const auto timings = s.manager.getTokenTimings();
        ASSERT_EQ(timings.size(), 10u);
        for (const auto& t : timings) EXPECT_NEAR(t.startTime, 0.0, 1e-9);
        EXPECT_EQ(s.manager.state().decode.lastToken, 10);
    }
}

TEST(MultilingualChunkDecoding, LookAheadGivesTheSameTokens) {
    Stream together("bare"), apart("bare");
    together.feed(zeros(4 * kChunk));  // chunks one to three come with the next one
    for (int i = 0; i < 4; ++i) apart.feed(zeros(kChunk));
    EXPECT_EQ(together.ids(), apart.ids());
    EXPECT_EQ(together.manager.getTokenTimings(), apart.manager.getTokenTimings());
    EXPECT_EQ(together.manager.state().decode.cacheLen->value(0), apart.manager.state().decode.cacheLen->value(0));

    // One chunk with its successor leaves the successor's encoder output ready; the switch stops it.
    for (const std::optional<std::string>& disable : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        ScopedEnv triple("VOCALITH_DISABLE_TRIPLE_STAGE", disable);
        Stream s("bare");
        const auto chunk = zeros(kChunk), next = zeros(kChunk);
        s.processor->processChunk(s.manager, chunk, std::span<const float>(next));
        EXPECT_EQ(s.manager.state().decode.prefetchedEncoded != nullptr, !disable.has_value());
        EXPECT_EQ(s.manager.state().decode.cacheLen->value(0), disable ? 2.0 : 3.0);
        s.processor->processChunk(s.manager, next, std::nullopt);
        EXPECT_FALSE(s.manager.state().decode.prefetchedEncoded);
        EXPECT_EQ(s.manager.state().decode.cacheLen->value(0), 3.0);
        EXPECT_EQ(s.ids(), (std::vector<int>{20, 10, 11}));
    }
}

TEST(MultilingualChunkDecoding, EnergyGateSkipsQuietChunksAfterItsHangover) {
    Stream s("bare", Processor::Gate{0.01f, 2, 0.0025f});
    const auto quiet = zeros(kChunk), loud = tone(kChunk, 0.5f);
    for (const auto* chunk : {&quiet, &quiet, &quiet, &loud}) s.feed(*chunk);
    const auto c = s.manager.counters();
    EXPECT_EQ(c.vadSkipCount, 2);
    EXPECT_EQ(c.chunkCount, 4);
    EXPECT_EQ(s.manager.state().decode.processedChunks, 2);
    EXPECT_EQ(s.manager.state().decode.absoluteFrameBase, 8);
    EXPECT_EQ(s.manager.state().decode.vadConsecutiveLowChunks, 0);
    // The skipped chunks moved no cache: the fourth chunk is the encoder's second.
    EXPECT_EQ(s.manager.state().decode.cacheLen->value(0), 3.0);

    Stream off("bare", Processor::Gate{0.0f, 2, 0.0025f});
    for (int i = 0; i < 3; ++i) off.feed(quiet);
    EXPECT_EQ(off.manager.counters().vadSkipCount, 0);
    EXPECT_EQ(off.manager.state().decode.vadConsecutiveLowChunks, 0);
}

TEST(MultilingualChunkDecoding, EnvironmentSwitchesParse) {
    using M = StreamingNemotronMultilingualAsrManager;
    EXPECT_FLOAT_EQ(M::parseRescueRmsThreshold(nullptr), 0.0025f);
    EXPECT_FLOAT_EQ(M::parseRescueRmsThreshold("0.01"), 0.01f);
    EXPECT_FLOAT_EQ(M::parseRescueRmsThreshold(" 0.01"), 0.0025f);
    EXPECT_FLOAT_EQ(M::parseRescueRmsThreshold("-1"), -1.0f);
    EXPECT_TRUE(M::parseBlankRescueEnabled(nullptr));
    EXPECT_TRUE(M::parseBlankRescueEnabled("FALSE"));
    EXPECT_TRUE(M::parseBlankRescueEnabled("no"));
    EXPECT_FALSE(M::parseBlankRescueEnabled("off"));
    EXPECT_FALSE(M::parseBlankRescueEnabled(""));
    EXPECT_FALSE(M::parseBlankRescueEnabled("1"));
    for (const char* off : {static_cast<const char*>(nullptr), "0", "1", "1.5", "-0.1", "x"})
        EXPECT_EQ(M::parseVadRmsThreshold(off), 0.0f) << (off ? off : "<unset>");
    EXPECT_FLOAT_EQ(M::parseVadRmsThreshold("0.01"), 0.01f);
    for (const char* two : {static_cast<const char*>(nullptr), "", "0", "-3", "abc", "2x"})
        EXPECT_EQ(M::parseVadHangoverChunks(two), 2) << (two ? two : "<unset>");
    EXPECT_EQ(M::parseVadHangoverChunks("1"), 1);
    EXPECT_EQ(M::parseVadHangoverChunks("+7"), 7);
}

TEST(MultilingualChunkDecoding, FailedChunkRestoresTheStream) {
    Stream s("bare_loudfail");
    s.feed(zeros(kChunk));
    ASSERT_EQ(s.ids(), (std::vector<int>{20, 10, 11}));
    const auto caches = s.manager.state().decode.cacheLen;
    EXPECT_ANY_THROW(s.feed(tone(kChunk, 0.9f, 3000.0)));  // fails at its first step, after the encoder ran
    EXPECT_EQ(s.ids(), (std::vector<int>{20, 10, 11}));
    EXPECT_EQ(s.manager.state().decode.cacheLen, caches);
    EXPECT_EQ(s.manager.state().decode.lastToken, 11);
    EXPECT_EQ(s.manager.state().decode.processedChunks, 1);
    EXPECT_FALSE(s.manager.state().decode.melCache == nullptr);
    EXPECT_EQ(s.manager.pendingSampleCount(), kChunk);
}

// The stateful encoder's frame count lives in its model state: a failed chunk puts the content
// back, so a retry is encoded against the state the chunk began with.
TEST(MultilingualChunkDecoding, FailedChunkRestoresAStatefulEncoder) {
    Stream s("stateful_loudfail");
    auto frames = [&] {
        float value = -1;
        s.manager.state().decode.encoderState->withMultiArray("frames", [&](MLMultiArray& a) { value = a.floatValues()[0]; });
        return value;
    };
    ASSERT_TRUE(s.manager.state().decode.encoderState);
    s.feed(zeros(kChunk));
    ASSERT_EQ(s.ids(), (std::vector<int>{20, 10, 11}));
    ASSERT_EQ(frames(), 2.0f);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_ANY_THROW(s.feed(attempt ? std::vector<float>{} : tone(kChunk, 0.9f, 3000.0)));
        EXPECT_EQ(frames(), 2.0f) << attempt;
        EXPECT_EQ(s.ids(), (std::vector<int>{20, 10, 11}));
        EXPECT_EQ(s.manager.state().decode.processedChunks, 1);
    }
    // A fresh stream counts from zero again.
    s.manager.reset();
    EXPECT_EQ(frames(), 0.0f);
}

TEST(MultilingualChunkDecoding, APromptIdOutsideTheModelsPromptsFailsTheChunkNotTheStream) {
    Stream s("bare");  // four prompts
    for (std::int32_t prompt : {4, -1, 1 << 30}) {
        SCOPED_TRACE(prompt);
        s.manager.setPromptId(prompt);
        try {
            s.feed(zeros(kChunk));
            ADD_FAILURE() << "decoded with prompt " << prompt;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_NE(e.payload().find("Prompt id " + std::to_string(prompt)), std::string::npos) << e.payload();
        }
        EXPECT_EQ(s.manager.state().decode.processedChunks, 0);
    }
    s.manager.setPromptId(3);
    s.feed({});  // the chunks held back decode now
    s.feed(zeros(3 * kChunk));
    EXPECT_EQ(s.ids(), kScriptIds);
}

TEST(MultilingualChunkDecoding, TensorHelpersCheckSizesAndConvertHalfFloats) {
    using H = NemotronTensorHelpers;
    using platform::coreml::anyDim;
    auto scores = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
    const float values[] = {1, 3, 3, 2};
    scores->assignFromDense(values);
    EXPECT_EQ(H::findMaxIndex(scores, "joint", 4), 1);
    // Scores that are not the vocabulary and the blank, or not finite, choose no token.
    EXPECT_THROW(H::findMaxIndex(scores, "joint", 5), ASRError);
    EXPECT_THROW(H::findMaxIndex(MLMultiArray::make({0}, MLMultiArrayDataType::float32), "joint", 0), ASRError);
    scores->setValue(3, std::nan(""));
    EXPECT_THROW(H::findMaxIndex(scores, "joint", 4), ASRError);

    auto encodedArray = MLMultiArray::make({1, 4, 2}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 8; ++i) encodedArray->setValue(i, i);
    const auto encoded = H::checkedFloats(encodedArray, "encoder", "encoded", {1, 4, anyDim});
    EXPECT_THROW(H::checkedFloats(encodedArray, "encoder", "encoded", {1, 5, anyDim}), ASRError);
    auto tooSmall = MLMultiArray::make({1, 3, 1}, MLMultiArrayDataType::float32);
    EXPECT_THROW(H::fillEncoderStep(*tooSmall, encoded, 1), ASRError);
    auto step = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
    H::fillEncoderStep(*step, encoded, 1);
    EXPECT_EQ(step->floatValues(), (std::vector<float>{1, 3, 5, 7}));
    EXPECT_THROW(H::fillEncoderStep(*step, encoded, 2), ASRError);
    // A strided output is read by its strides, not as if it were dense.
    std::vector<float> wide(16);
    for (int i = 0; i < 16; ++i) wide[static_cast<std::size_t>(i)] = static_cast<float>(i);
    auto strided = std::make_shared<MLMultiArray>(wide.data(), platform::coreml::Shape{1, 4, 2},
                                                  MLMultiArrayDataType::float32, platform::coreml::Shape{16, 4, 1});
    H::fillEncoderStep(*step, H::checkedFloats(strided, "encoder", "encoded", {1, 4, anyDim}), 1);
    EXPECT_EQ(step->floatValues(), (std::vector<float>{1, 5, 9, 13}));

    // A float16 projection [1, T, P] is read by value along axis 1.
    auto proj = MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 6; ++i) proj->setValue(i, 0.5 * i);
    const auto projValues = H::checkedFloats(proj, "encoder", "encoder_proj", {1, anyDim, 3});
    EXPECT_EQ(H::extractEncoderProjStep(projValues, 1)->floatValues(), (std::vector<float>{1.5f, 2.0f, 2.5f}));
    auto wrong = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
    EXPECT_THROW(H::fillEncoderProjStep(*wrong, projValues, 0), ASRError);

    // The decoder's step is its first time step, of the width the joint takes.
    auto decoderOut = MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 6; ++i) decoderOut->setValue(i, i);
    EXPECT_EQ(H::sliceDecoderOutput(decoderOut, "decoder", 2)->floatValues(), (std::vector<float>{0, 3}));
    EXPECT_THROW(H::sliceDecoderOutput(decoderOut, "decoder", 3), ASRError);

    // Mel window: cache frames first, the chunk from the pre-encode position, zeros elsewhere.
    auto chunk = MLMultiArray::make({1, 2, 5}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 10; ++i) chunk->setValue(i, 1 + i);
    auto cache = H::extractMelCache(chunk, 3);
    EXPECT_EQ(cache->floatValues(), (std::vector<float>{3, 4, 5, 8, 9, 10}));
    auto shortCache = H::extractMelCache(MLMultiArray::make({1, 2, 1}, MLMultiArrayDataType::float32), 3);
    auto window = H::prependMelCache(shortCache, chunk, 6, 3);
    EXPECT_EQ(window->floatValues(), (std::vector<float>{0, 0, 0, 1, 2, 3, 0, 0, 0, 6, 7, 8}));
    window = H::prependMelCache(cache, chunk, 7, 3);
    EXPECT_EQ(window->floatValues(), (std::vector<float>{3, 4, 5, 1, 2, 3, 4, 8, 9, 10, 6, 7, 8, 9}));
    EXPECT_THROW(H::prependMelCache(nullptr, chunk, 3, 3), ASRError);
}

TEST(MultilingualChunkDecoding, BlankSpanRescueRecoversWordsOfASilentSpan) {
    LogCapture log;
    Stream s("bare");
    const auto speech = tone(2 * 1280, 0.1f);
    std::vector<float> audio = speech;
    audio.insert(audio.end(), 2 * 1280, 0.0f);
    s.processor->updateRescueSpans(s.manager, audio, 0);
    EXPECT_EQ(s.manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(s.manager.blankRescueCount(), 1);
    // The span holds its two speech windows and the two silent ones that closed it; the re-decode
    // runs three chunks from fresh state, so the whole script comes out again, without its tag.
    EXPECT_EQ(s.ids(), (std::vector<int>{10, 11, 12}));
    const auto timings = s.manager.getTokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_NEAR(timings[1].startTime, 0.08, 1e-9);
    EXPECT_NEAR(timings[2].startTime, 0.16, 1e-9);  // frame 5 lies past the span: moved to its end
    EXPECT_NEAR(timings[2].endTime, 0.24, 1e-9);
    EXPECT_TRUE(log.contains("Blank-span rescue recovered 3 token(s) from a 0.32s span at frame 0"));
    EXPECT_EQ(s.partials, (std::vector<std::string>{"hallo welt bonjour"}));
    EXPECT_FALSE(s.manager.state().decode.rescueSpanOpen);
    EXPECT_FALSE(s.manager.state().decode.inBlankRescue);
    EXPECT_EQ(s.manager.state().decode.absoluteFrameBase, 0);  // the stream's clock is back
    EXPECT_EQ(s.manager.state().decode.cacheLen->value(0), 1.0);
}

TEST(MultilingualChunkDecoding, BlankSpanRescueDeclines) {
    const auto speechWindow = tone(1280, 0.1f);
    auto windows = [&](const std::string& pattern) {
        std::vector<float> out;
        for (char c : pattern) {
            if (c == 's') out.insert(out.end(), speechWindow.begin(), speechWindow.end());
            else out.insert(out.end(), 1280, 0.0f);
        }
        return out;
    };
    {  // one speech window is no span worth a second look
        Stream s("bare");
        s.processor->updateRescueSpans(s.manager, windows("s__"), 0);
        EXPECT_EQ(s.manager.detectedBlankSpanCount(), 0);
    }
    {  // a word inside the span's reach keeps it; a comma does not
        Stream s("bare");
        s.manager.state().decode.accumulatedTokenTimings.emplace_back(",", 5, 0.16, 0.24, 1.0f);
        s.processor->updateRescueSpans(s.manager, windows("___s_s__"), 0);
        EXPECT_EQ(s.manager.detectedBlankSpanCount(), 1);
        Stream t("bare");
        t.manager.state().decode.accumulatedTokenTimings.emplace_back("\u2581x", 5, 0.16, 0.24, 1.0f);
        t.processor->updateRescueSpans(t.manager, windows("___s_s__"), 0);
        EXPECT_EQ(t.manager.detectedBlankSpanCount(), 0);
        EXPECT_EQ(t.manager.state().decode.rescuePreRollTail.size(), 0u);
    }
    {  // a chunk shorter than one window changes nothing
        Stream s("bare");
        s.processor->updateRescueSpans(s.manager, tone(1279, 0.1f), 0);
        EXPECT_FALSE(s.manager.state().decode.rescueSpanOpen);
        EXPECT_TRUE(s.manager.state().decode.rescuePreRollTail.empty());
    }
    {  // an overflowing span is dropped
        Stream s("bare");
        std::vector<float> longSpeech = tone(189 * 1280, 0.1f);
        s.processor->updateRescueSpans(s.manager, longSpeech, 0);
        EXPECT_TRUE(s.manager.state().decode.rescueSpanOverflowed);
        EXPECT_TRUE(s.manager.state().decode.rescueSpanAudio.empty());
        s.processor->updateRescueSpans(s.manager, windows("__"), 189);
        EXPECT_EQ(s.manager.detectedBlankSpanCount(), 0);
    }
}

TEST(MultilingualChunkDecoding, FailedReDecodeLeavesNothingBehind) {
    Stream s("bare_loudfail");
    std::vector<float> audio = tone(2 * 1280, 0.9f, 3000.0);
    audio.insert(audio.end(), 2 * 1280, 0.0f);
    EXPECT_ANY_THROW(s.processor->updateRescueSpans(s.manager, audio, 0));
    EXPECT_TRUE(s.ids().empty());  // the tag and the word it had found are gone again
    EXPECT_TRUE(s.manager.getTokenTimings().empty());
    EXPECT_FALSE(s.manager.detectedLanguage());
    EXPECT_FALSE(s.manager.state().decode.inBlankRescue);
    EXPECT_EQ(s.manager.state().decode.cacheLen->value(0), 1.0);
    s.feed(zeros(kChunk));
    EXPECT_EQ(s.partials, (std::vector<std::string>{"hallo welt"}));  // the callback is back
}

TEST(MultilingualChunkDecoding, TheStreamFeedsRescueTracking) {
    if (!StreamingNemotronMultilingualAsrManager::blankRescueEnabled() ||
        StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() <= 0) {
        GTEST_SKIP() << "blank rescue switched off in this environment";
    }
    Stream s("bare");
    for (int i = 0; i < 4; ++i) s.feed(zeros(kChunk));  // the live script: frames 0 to 5
    s.feed(tone(kChunk, 0.1f));                           // frames 8 and 9: speech without words
    EXPECT_TRUE(s.manager.state().decode.rescueSpanOpen);
    EXPECT_EQ(s.manager.state().decode.rescueSpanStartFrame, 8);
    EXPECT_EQ(s.manager.state().decode.rescueSpanPreRollFrames, 3);
    // The padded rest that finish() decodes brings the two silent windows that close the span; it
    // is re-decoded from frame 5 (its pre-roll) and spliced in after the live words.
    s.manager.process(std::span<const float>(zeros(100)));
    EXPECT_EQ(s.manager.finish(), "hallo welt bonjour hallo welt bonjour");
    EXPECT_EQ(s.manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(s.manager.blankRescueCount(), 1);
    EXPECT_EQ(s.manager.lastDecodeStats().tokenCount, 7);
}

TEST(MultilingualChunkDecoding, MergeAndLexicalTest) {
    auto timing = [](int id, double start) { return TokenTiming("\u2581t", id, start, start + 0.08, 1.0f); };
    const std::set<std::int64_t> tags{20};
    auto merged = Processor::mergeRescuedTokens({20, 1, 2}, {timing(1, 0.0), timing(2, 0.16)}, {5}, {timing(5, 0.0)},
                                                tags, 0.0);
    EXPECT_EQ(merged.first, (std::vector<int>{20, 1, 5, 2}));  // after the live token of the same time
    EXPECT_EQ(merged.second[1].tokenId, 5);
    merged = Processor::mergeRescuedTokens({20, 1, 2}, {timing(1, 0.08), timing(2, 0.16)}, {5}, {}, tags, 0.0);
    EXPECT_EQ(merged.first, (std::vector<int>{20, 5, 1, 2}));  // after the tag at the boundary
    EXPECT_EQ(merged.second.size(), 2u);
    merged = Processor::mergeRescuedTokens({1}, {timing(1, 0.0)}, {5, 6}, {timing(5, 0.4), timing(6, 0.48)}, tags, 0.0);
    EXPECT_EQ(merged.first, (std::vector<int>{1, 5, 6}));

    for (const char* yes : {"a", "\u2581x", "5", "\u00e9", "\u5b57", "\u0301"}) EXPECT_TRUE(Processor::containsLexicalContent(yes)) << yes;
    for (const char* no : {"", "\u2581", ",", "\u2581.", " ", "<>"}) EXPECT_FALSE(Processor::containsLexicalContent(no)) << no;
}
