// The recognizer end to end over the tiny model sets: audio in, ONNX Runtime through the CoreML
// layer, text, confidence and timings out.
#include <gtest/gtest.h>

#include "AsrTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"

using namespace vocalith;
using asrtest::Answer;
using asrtest::tok;
using FrameScript = std::vector<std::pair<int, Answer>>;

namespace {

const std::string mark = "\u2581";

const AsrModels& loaded(AsrModelVersion version) {
    static const AsrModels v2 = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
    static const AsrModels v3 = AsrModels::loadLocal(asrtest::v3Dir(), AsrModelVersion::v3);
    static const AsrModels fused = AsrModels::loadLocal(asrtest::fusedDir(), AsrModelVersion::tdtCtc110m);
    static const AsrModels ja = AsrModels::loadLocal(asrtest::jaDir(), AsrModelVersion::tdtJa);
    switch (version) {
        case AsrModelVersion::v2: return v2;
        case AsrModelVersion::v3: return v3;
        case AsrModelVersion::tdtCtc110m: return fused;
        case AsrModelVersion::tdtJa: break;
    }
    return ja;
}

const AsrModels& recoveryModels() {
    static const AsrModels m = AsrModels::loadLocal(asrtest::modelRoot() / "recovery-v3", AsrModelVersion::v3);
    return m;
}

ASRError::Case errorCaseOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no ASRError";
    return ASRError::Case::processingFailed;
}

}  // namespace

TEST(AsrManagerTest, NewRecognizerHoldsNothing) {
    AsrManager manager;
    EXPECT_FALSE(manager.asrModels().has_value());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(manager.vocabulary().empty());
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_FALSE(manager.modelVersion().has_value());
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);  // nothing to share with a worker
    TdtDecoderState state(2);
    EXPECT_EQ(errorCaseOf([&] { manager.transcribe(std::vector<float>(16000), state); }),
              ASRError::Case::notInitialized);
}

TEST(AsrManagerTest, TranscribesOneWindowWithTimings) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    ASSERT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.punctuationTokenIds(), std::set<int>{12});
    TdtDecoderState state(2);
    const auto audio = asrtest::scriptedAudio(
        100000, {{10, tok(10, 2, 0.9f)}, {12, tok(11, 1, 0.8f)}, {20, tok(12, 1, 0.7f)}, {78, tok(13, 1, 0.6f)}});
    ASRResult r = manager.transcribe(audio, state);
    EXPECT_EQ(r.text, "hello world. Hel");
    EXPECT_DOUBLE_EQ(r.duration, 6.25);
    EXPECT_NEAR(r.confidence, (0.9f + 0.8f + 0.7f + 0.6f) / 4, 1e-6);
    EXPECT_GT(r.processingTime, 0);
    EXPECT_FALSE(r.performanceMetrics || r.ctcDetectedTerms || r.ctcAppliedTerms);
    ASSERT_TRUE(r.tokenTimings);
    const auto& t = *r.tokenTimings;
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], TokenTiming(" hello", 10, 0.72, 0.72 + 0.16, 0.9f));
    EXPECT_EQ(t[1].token, " world");
    EXPECT_DOUBLE_EQ(t[1].startTime, 0.88);
    EXPECT_DOUBLE_EQ(t[1].endTime, 0.96);
    EXPECT_EQ(t[2].token, ".");
    EXPECT_DOUBLE_EQ(t[2].startTime, 1.52);
    // The frame at 78 lies beyond 100000 samples' whole frames: only the alignment to 101120
    // samples (79 frames) lets the decoder see it.
    EXPECT_EQ(t[3].tokenId, 13);
    EXPECT_DOUBLE_EQ(t[3].startTime, 77 * 0.08);
    EXPECT_EQ(state.lastToken, 13);
    EXPECT_FALSE(state.timeJump.has_value());
    EXPECT_FALSE(state.predictorOutput);
}

TEST(AsrManagerTest, LengthLimits) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    TdtDecoderState state(2);
    EXPECT_EQ(errorCaseOf([&] { manager.transcribe(std::vector<float>(4799), state); }),
              ASRError::Case::invalidAudioData);
    ASRResult shortest = manager.transcribe(asrtest::scriptedAudio(4800, {{1, tok(11)}}), state);
    EXPECT_EQ(shortest.text, "world");
    // 239500 samples cannot be rounded up to whole frames inside one window: decoded as they are.
    TdtDecoderState other(2);
    ASRResult full = manager.transcribe(asrtest::scriptedAudio(239500, {{150, tok(10)}, {186, tok(11)}}), other);
    EXPECT_EQ(full.text, "hello world");
    EXPECT_DOUBLE_EQ(full.duration, 239500 / 16000.0);
    TdtDecoderState exact(2);
    EXPECT_EQ(manager.transcribe(asrtest::scriptedAudio(240000, {{186, tok(10)}}), exact).text, "hello");
}

TEST(AsrManagerTest, EveryVersionTranscribes) {
    struct Case {
        AsrModelVersion version;
        int layers;
        FrameScript script;
        std::string text;
    };
    const std::vector<Case> cases{
        {AsrModelVersion::v3, 2, {{5, tok(102)}, {6, tok(103)}, {9, tok(7883)}}, "Hello."},
        {AsrModelVersion::tdtCtc110m, 1, {{5, tok(13)}, {6, tok(14)}, {9, tok(12)}}, "Hello."},
        {AsrModelVersion::tdtJa, 2, {{5, tok(10)}, {8, tok(11)}}, "\u3053\u3093\u306b\u3061\u306f\u3002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)));
        AsrManager manager(ASRConfig::defaultConfig(), loaded(c.version));
        EXPECT_EQ(manager.decoderLayerCount(), c.layers);
        TdtDecoderState state(c.layers);
        ASRResult r = manager.transcribe(asrtest::scriptedAudio(32000, c.script), state);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.tokenTimings->size(), c.script.size());
        EXPECT_DOUBLE_EQ(r.tokenTimings->front().startTime, 4 * 0.08);
    }
}

TEST(AsrManagerTest, LanguageHintReachesOnlyTheV3Decoder) {
    Answer latin = tok(100);
    latin.topKIds = {100, 200, 201, 0};
    latin.topKLogits = {3, 2, 1, 0};
    AsrManager v3(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v3));
    TdtDecoderState a(2);
    EXPECT_EQ(v3.transcribe(asrtest::scriptedAudio(32000, {{4, latin}}), a, Language::russian).text,
              "\u043f\u0440\u0438");
    TdtDecoderState b(2);
    EXPECT_EQ(v3.transcribe(asrtest::scriptedAudio(32000, {{4, latin}}), b).text, "hello");

    Answer v2token = tok(10);
    v2token.topKIds = {11, 11, 11, 11};
    AsrManager v2(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    TdtDecoderState c(2);
    EXPECT_EQ(v2.transcribe(asrtest::scriptedAudio(32000, {{4, v2token}}), c, Language::russian).text, "hello");
}

TEST(AsrManagerTest, ConsecutiveWindowsShareTheDecoderState) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    TdtDecoderState state(2);
    manager.transcribe(asrtest::scriptedAudio(16000, {{3, tok(10)}}), state);
    EXPECT_EQ(state.lastToken, 10);
    const double runs = state.hiddenState->value(0);
    // The carried state skips the priming: one more prediction run for the one more token.
    manager.transcribe(asrtest::scriptedAudio(16000, {{3, tok(11)}}), state);
    EXPECT_EQ(state.lastToken, 11);
    EXPECT_EQ(state.hiddenState->value(0), runs + 2);  // the projection is recomputed, then one token
}

TEST(AsrManagerTest, EmptyDecodeRecovery) {
    struct Case {
        const char* name;
        std::size_t samples;
        FrameScript script;
        std::string text;
    };
    const std::vector<Case> cases{
        {"two confident tokens are accepted", 100000, {{10, tok(100, 1, 0.9f)}, {20, tok(101, 1, 0.9f)}}, "hello world"},
        {"a mean of exactly 0.7 is accepted", 100000, {{10, tok(100, 1, 0.7f)}, {20, tok(101, 1, 0.7f)}}, "hello world"},
        {"one token is not enough", 100000, {{10, tok(100, 1, 0.95f)}}, ""},
        {"an unconfident retry is rejected", 100000, {{10, tok(100, 1, 0.6f)}, {20, tok(101, 1, 0.7f)}}, ""},
        {"windows under 32000 real samples are not retried", 30000, {{10, tok(100, 1, 0.9f)}, {20, tok(101, 1, 0.9f)}}, ""},
    };
    for (const auto& c : cases) {
        AsrManager manager(ASRConfig::defaultConfig(), recoveryModels());
        TdtDecoderState state(2);
        ASRResult r = manager.transcribe(asrtest::scriptedAudio(c.samples, c.script), state);
        EXPECT_EQ(r.text, c.text) << c.name;
        if (c.text.empty()) {
            EXPECT_FLOAT_EQ(r.confidence, 0.1f) << c.name;
        } else {
            EXPECT_EQ(state.lastToken, 101) << c.name;  // the accepted retry's state
        }
    }
    // Quiet audio is not retried either.
    AsrManager manager(ASRConfig::defaultConfig(), recoveryModels());
    TdtDecoderState state(2);
    auto quiet = asrtest::scriptedAudio(100000, {{10, tok(100)}, {20, tok(101)}});
    for (float& s : quiet) s *= 1e-5f;
    EXPECT_EQ(manager.transcribe(quiet, state).text, "");
}

TEST(AsrManagerTest, LengthPolicies) {
    using P = AsrManager::InferenceLengthPolicy;
    EXPECT_EQ(P{}.description(), "actual");
    EXPECT_EQ(P{P::encoderFull | P::trimmedTail}.description(), "encoderFull+trimmedTail");
    EXPECT_EQ(P{P::preprocessorFull | P::trimmedTail}.description(), "preprocessorFull+trimmedTail");
    std::vector<int> raw;
    for (const auto& p : AsrManager::recoveryPolicies()) raw.push_back(p.rawValue);
    EXPECT_EQ(raw, (std::vector<int>{1, 2, 4, 5, 6}));

    auto aligned = AsrManager::frameAlignedAudio(std::vector<float>(1281, 1.0f), true);
    EXPECT_EQ(aligned.frameAlignedLength, 2560u);
    EXPECT_EQ(aligned.samples.size(), 2560u);
    EXPECT_EQ(aligned.samples.back(), 0.0f);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1280), true).frameAlignedLength, 1280u);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239361), true).frameAlignedLength, 239361u);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1281), false).frameAlignedLength, 1281u);
}

TEST(AsrManagerTest, WindowInferenceAndLengthHelpers) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    auto window = asrtest::scriptedAudio(240000, {{10, tok(10)}, {75, tok(12)}, {80, tok(11)}});
    TdtDecoderState state(2);
    // 101120 real samples: 79 encoder frames; the token at frame 80 lies in the padding.
    AsrManager::InferenceResult r = manager.executeMLInferenceWithTimings(
        window, 101120, std::nullopt, state, 0, false, 0, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(r.encoderSequenceLength, 79);
    EXPECT_EQ(r.hypothesis.tokenIds, (std::vector<int>{10, 12}));
    // An explicit count of real frames wins over the one computed from the length.
    TdtDecoderState clipped(2);
    r = manager.executeMLInferenceWithTimings(window, 101120, 50, clipped, 0, false, 0, std::nullopt, std::nullopt,
                                              std::nullopt);
    EXPECT_EQ(r.hypothesis.tokenIds, (std::vector<int>{10}));

    EXPECT_EQ(AsrManager::trimmedTailLength(101120), 97280);
    EXPECT_EQ(AsrManager::trimmedTailLength(33000), 32000);

    auto mel = MLMultiArray::make({1, 16, 1500}, MLMultiArrayDataType::float32);
    auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    melLength->setValue(0, 632);
    auto other = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
    auto provider = std::make_shared<platform::coreml::MLDictionaryFeatureProvider>(
        std::map<std::string, platform::coreml::MLMultiArrayPtr>{{"mel", mel}, {"mel_length", melLength}, {"x", other}});
    auto full = AsrManager::declaringFullMelLength(provider);
    ASSERT_NE(full, provider);
    EXPECT_EQ(full->multiArrayValue("mel_length")->value(0), 1500.0);
    EXPECT_EQ(full->multiArrayValue("mel_length")->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(full->multiArrayValue("mel"), mel);
    EXPECT_EQ(full->multiArrayValue("x"), other);
    EXPECT_EQ(melLength->value(0), 632.0);
    auto fourD = std::make_shared<platform::coreml::MLDictionaryFeatureProvider>(
        std::map<std::string, platform::coreml::MLMultiArrayPtr>{
            {"mel", MLMultiArray::make({1, 1, 16, 10}, MLMultiArrayDataType::float32)}, {"mel_length", melLength}});
    EXPECT_EQ(AsrManager::declaringFullMelLength(fourD), fourD);
}

TEST(AsrManagerTest, ModelsLifecycle) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v3));
    EXPECT_FALSE(manager.melChunkContext());
    EXPECT_EQ(manager.modelVersion(), AsrModelVersion::v3);
    auto clone = manager.makeWorkerClone();
    EXPECT_TRUE(clone->isAvailable());
    EXPECT_EQ(clone->asrModels()->decoder, loaded(AsrModelVersion::v3).decoder);

    manager.loadModels(loaded(AsrModelVersion::v2));
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_EQ(manager.punctuationTokenIds(), std::set<int>{12});
    manager.reset();
    EXPECT_TRUE(manager.isAvailable());

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.asrModels().has_value());
    EXPECT_FALSE(manager.vocabulary().empty());
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    TdtDecoderState state(2);
    EXPECT_EQ(errorCaseOf([&] { manager.transcribe(std::vector<float>(16000), state); }),
              ASRError::Case::notInitialized);

    ASRConfig forced = ASRConfig::defaultConfig();
    forced.melChunkContextOverride = true;
    EXPECT_TRUE(AsrManager(forced, loaded(AsrModelVersion::v3)).melChunkContext());
}

TEST(AsrManagerTest, TextAndResultAssembly) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    EXPECT_EQ(manager.convertTokensToText({13, 14}), "Hello");
    EXPECT_EQ(manager.convertTokensToText({10, 11, 12}), "hello world.");
    EXPECT_EQ(manager.convertTokensToText({10, 5000, 11}), "hello world");
    EXPECT_EQ(manager.convertTokensToText({}), "");
    ASRResult empty = manager.processTranscriptionResult({}, {}, {}, {}, 0, 8000, 0.5);
    EXPECT_EQ(empty.text, "");
    EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
    EXPECT_DOUBLE_EQ(empty.duration, 0.5);
    EXPECT_DOUBLE_EQ(empty.processingTime, 0.5);
    ASSERT_TRUE(empty.tokenTimings);
    EXPECT_TRUE(empty.tokenTimings->empty());
}

TEST(AsrManagerTest, Confidence) {
    AsrManager manager;
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.9f, 1.3f}), 1.0f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, false, {0.01f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.4f, 0.6f}), 0.5f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {}), 0.5f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.9f}), 0.5f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, true, {0.9f}), 0.1f);
}

TEST(TokenTimingsTest, StartsEndsAndEmissionDelay) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    struct Case {
        const char* name;
        const char* delay;
        std::vector<int> ids, frames, durations;
        std::vector<std::pair<double, double>> spans;
    };
    const std::vector<Case> cases{
        {"one token at frame 0", nullptr, {10}, {0}, {}, {{0.0, 0.08}}},
        {"next token's start ends a token", nullptr, {10, 11}, {10, 12}, {}, {{0.72, 0.88}, {0.88, 0.96}}},
        {"durations", nullptr, {10, 11}, {10, 14}, {0, 3}, {{0.72, 1.04}, {1.04, 1.28}}},
        {"delay 0", "0", {10}, {10}, {}, {{0.8, 0.88}}},
        {"unreadable delay counts as 1", "abc", {10}, {10}, {}, {{0.72, 0.8}}},
        {"negative delay moves starts later", "-2", {10}, {10}, {}, {{0.96, 1.04}}},
        {"frame 0 never starts before 0", "3", {10}, {0}, {}, {{0.0, 0.08}}},
        {"same start, at least a frame long", nullptr, {10, 11}, {5, 5}, {}, {{0.32, 0.40}, {0.32, 0.40}}},
        {"sorted by frame, stably", nullptr, {11, 10, 12}, {9, 3, 9}, {}, {{0.16, 0.64}, {0.64, 0.72}, {0.64, 0.72}}},
    };
    for (const auto& c : cases) {
        asrtest::ScopedEnv env("TDT_EMISSION_DELAY_FRAMES", c.delay);
        std::vector<float> confidences(c.ids.size(), 0.5f);
        auto timings = manager.createTokenTimings(c.ids, c.frames, confidences, c.durations);
        ASSERT_EQ(timings.size(), c.spans.size()) << c.name;
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, c.spans[i].first, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(timings[i].endTime, c.spans[i].second, 1e-9) << c.name << " " << i;
        }
    }
    auto sorted = manager.createTokenTimings({11, 10, 12}, {9, 3, 9}, {0.1f, 0.2f, 0.3f}, {});
    EXPECT_EQ(sorted[0].tokenId, 10);
    EXPECT_EQ(sorted[1].tokenId, 11);
    EXPECT_EQ(sorted[2].tokenId, 12);
    auto texts = manager.createTokenTimings({10, 99999}, {1, 2}, {0.1f, 0.2f}, {});
    EXPECT_EQ(texts[0].token, " hello");
    EXPECT_EQ(texts[1].token, "token_99999");
    EXPECT_TRUE(manager.createTokenTimings({10, 11}, {1}, {0.1f, 0.2f}, {}).empty());
    EXPECT_TRUE(manager.createTokenTimings({10}, {1}, {}, {}).empty());
    EXPECT_EQ(manager.createTokenTimings({10, 11}, {1, 2}, {0.1f, 0.2f}, {2}).size(), 1u);
}

TEST(OverlapRemovalTest, RemovesTokensRepeatedAcrossTheSeam) {
    AsrManager manager;
    using V = std::vector<int>;
    struct Case {
        const char* name;
        V previous, current;
        std::optional<V> previousFrames, currentFrames;
        int tolerance;
        V deduped;
        int removed;
    };
    const std::vector<Case> cases{
        {"exact overlap", {5, 6, 7}, {6, 7, 8}, std::nullopt, std::nullopt, 25, {8}, 2},
        {"seam punctuation alone", {1, 7883}, {7883, 4}, std::nullopt, std::nullopt, 25, {4}, 1},
        {"seam punctuation then a run found inside the previous window", {5, 6, 7883}, {7883, 5, 6, 9}, std::nullopt,
         std::nullopt, 25, {9}, 3},
        {"one repeated token stays", {1, 2, 3}, {3, 9}, std::nullopt, std::nullopt, 25, {3, 9}, 0},
        {"bounded search past a leading token", {1, 2, 3, 4}, {9, 3, 4, 5}, std::nullopt, std::nullopt, 25, {5}, 3},
        {"frames too far apart", {5, 6}, {5, 6, 7}, V{10, 11}, V{40, 41, 42}, 10, {5, 6, 7}, 0},
        {"frames within tolerance", {5, 6}, {5, 6, 7}, V{10, 11}, V{15, 16, 17}, 10, {7}, 2},
        {"frames of another length are ignored", {5, 6}, {5, 6, 7}, V{10}, V{40, 41, 42}, 10, {7}, 2},
    };
    for (const auto& c : cases) {
        auto r = manager.removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousFrames, c.currentFrames,
                                                      c.tolerance, std::nullopt);
        EXPECT_EQ(r.deduped, c.deduped) << c.name;
        EXPECT_EQ(r.removedCount, c.removed) << c.name;
    }
    auto custom = manager.removeDuplicateTokenSequence({1, 12}, {12, 4}, 12, std::nullopt, std::nullopt, 25,
                                                       std::set<int>{12});
    EXPECT_EQ(custom.deduped, V{4});
}

TEST(AsrManagerTest, ProgressSessionsFollowLongTranscriptions) {
    AsrManager manager(ASRConfig::defaultConfig(), loaded(AsrModelVersion::v2));
    auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->next(), 0.0);
    // One window reports nothing and leaves the session open.
    TdtDecoderState state(2);
    manager.transcribe(asrtest::scriptedAudio(240000, {{3, tok(10)}}), state);
    EXPECT_TRUE(manager.progressEmitter().isActive());
    EXPECT_EQ(manager.transcriptionProgressStream(), stream);
    // A longer transcription ends the session with its outcome; here a window fails to decode
    // (a duration class outside the bins), and the session fails with the same error.
    Answer broken = tok(10);
    broken.durationClass = 9;
    EXPECT_THROW(manager.transcribe(asrtest::scriptedAudio(240001, {{3, broken}}), state), ASRError);
    EXPECT_FALSE(manager.progressEmitter().isActive());
    // The fractions of windows handed out before the failure come first.
    EXPECT_THROW(
        {
            while (stream->next()) {
            }
        },
        ASRError);
}

TEST(AsrManagerTest, TrimmedTailRecovery) {
    // An unaligned window of 101000 real samples: only the trimmed-tail retry tells the encoder a
    // whole-frame length (97280 samples, 76 frames), so the first two retries stay empty.
    static const AsrModels tailModels =
        AsrModels::loadLocal(asrtest::modelRoot() / "recovery-tail-v3", AsrModelVersion::v3);
    AsrManager manager(ASRConfig::defaultConfig(), tailModels);
    auto window = asrtest::scriptedAudio(240000, {{10, tok(100)}, {75, tok(101)}, {76, tok(102)}});
    TdtDecoderState state(2);
    auto r = manager.executeMLInferenceWithTimings(window, 101000, std::nullopt, state, 0, true, 0, std::nullopt,
                                                   std::nullopt, std::nullopt);
    EXPECT_EQ(r.hypothesis.tokenIds, (std::vector<int>{100, 101}));
    EXPECT_EQ(r.encoderSequenceLength, 76);
    EXPECT_EQ(state.lastToken, 101);
}
