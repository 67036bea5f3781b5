// The greedy TDT decoder over the tiny prediction and joint networks: every frame's joint answer
// is scripted in the encoder output (AsrTestSupport.hpp), so each table row pins one rule.
#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>

#include "AsrTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/TaskCancellation.hpp"
#include "asr/TdtDecoderV2.hpp"
#include "asr/TdtDecoderV3.hpp"
#include "coreml/MLModel.hpp"

using namespace vocalith;
using asrtest::Answer;
using platform::coreml::MLModel;
using FrameScript = std::vector<std::pair<int, Answer>>;

namespace {

struct Models {
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;
};

const Models& v2DecoderJoint() {
    static const Models m{MLModel::load(asrtest::v2Dir() / "Decoder.mlmodelc"),
                          MLModel::load(asrtest::v2Dir() / "JointDecision.mlmodelc")};
    return m;
}

const Models& v3DecoderJoint() {
    static const Models m{MLModel::load(asrtest::v3Dir() / "Decoder.mlmodelc"),
                          MLModel::load(asrtest::v3Dir() / "JointDecisionv3.mlmodelc")};
    return m;
}

ASRConfig v2Config() {
    ASRConfig c;
    c.tdtConfig.blankId = 1024;
    return c;
}

Answer tdtTok(int token, int durationClass = 1, float probability = 0.9f) { return {token, durationClass, probability}; }
Answer blank(int durationClass = 0) { return {-1, durationClass, 0.0f}; }

struct Window {
    Window(int frames, FrameScript script) : frames(frames), script(std::move(script)) {}
    int frames;
    FrameScript script;
    bool isLastChunk = false;
    int contextFrameAdjustment = 0;
    int globalFrameOffset = 0;
    std::optional<int> emitAfter;
    std::optional<int> startOverride;
    std::optional<int> actualFrames;
    std::optional<int> sequenceLength;
};

TdtHypothesis decodeV2(const Window& run, TdtDecoderState& state, ASRConfig config = v2Config()) {
    TdtDecoderV3 decoder(std::move(config));
    auto encoder = asrtest::scriptedEncoderOutput(run.frames, run.script);
    return decoder.decodeWithTimings(encoder, run.sequenceLength.value_or(run.frames),
                                     run.actualFrames.value_or(run.frames), *v2DecoderJoint().decoder, *v2DecoderJoint().joint,
                                     state, run.contextFrameAdjustment, run.isLastChunk, run.globalFrameOffset,
                                     std::nullopt, nullptr, nullptr, run.emitAfter, run.startOverride);
}

// Runs of the prediction network so far, as the tiny network counts them in its hidden state.
int predictionRuns(const TdtDecoderState& state) { return static_cast<int>(state.hiddenState->value(0)); }

}  // namespace

TEST(TdtDecoderTest, ScriptedJointTable) {
    struct Case {
        const char* name;
        Window run;
        int maxSymbols = 10;
        int maxTokens = 150;
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<int> durations;
        int timeJump;
    };
    const std::vector<Case> cases{
        {"silence advances one frame per blank", {10, {}}, 10, 150, {}, {}, {}, 0},
        {"a blank's duration skips frames", {10, {{0, blank(2)}, {1, tdtTok(10)}, {2, tdtTok(11)}}}, 10, 150, {11}, {2}, {1}, 0},
        {"tokens with durations", {10, {{1, tdtTok(10, 2)}, {3, tdtTok(11, 1)}, {4, tdtTok(12, 4)}}}, 10, 150,
         {10, 11, 12}, {1, 3, 4}, {2, 1, 4}, 0},
        {"duration 0 emits twice, then moves on", {10, {{3, tdtTok(10, 0)}}}, 10, 150, {10, 10}, {3, 3}, {0, 1}, 0},
        {"cap 1 moves one frame past the step", {10, {{3, tdtTok(10, 1)}, {4, tdtTok(11)}, {5, tdtTok(12)}}}, 1, 150,
         {10, 12}, {3, 5}, {1, 1}, 0},
        {"cap 2 stops repeats at one frame", {10, {{3, tdtTok(10, 0)}, {4, tdtTok(11)}, {5, tdtTok(12)}}}, 2, 150,
         {10, 10, 12}, {3, 3, 5}, {0, 1, 1}, 0},
        {"a step that reaches the end is not emitted", {10, {{9, tdtTok(10, 2)}}}, 10, 150, {}, {}, {}, 1},
        {"at the last frame only the token cap stops", {6, {{5, tdtTok(10, 0)}}}, 1, 5, {10, 10, 10, 10, 10},
         {5, 5, 5, 5, 5}, {0, 0, 0, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        ASRConfig config = v2Config();
        config.tdtConfig.maxSymbolsPerStep = c.maxSymbols;
        config.tdtConfig.maxTokensPerChunk = c.maxTokens;
        TdtDecoderState state(2);
        TdtHypothesis h = decodeV2(c.run, state, config);
        EXPECT_EQ(h.tokenIds, c.tokens) << c.name;
        EXPECT_EQ(h.timestamps, c.timestamps) << c.name;
        EXPECT_EQ(h.tokenDurations, c.durations) << c.name;
        EXPECT_EQ(state.timeJump, c.timeJump) << c.name;
        // Primed once, then one run per decoded token, never one per frame.
        EXPECT_EQ(predictionRuns(state), 1 + static_cast<int>(c.tokens.size())) << c.name;
        EXPECT_EQ(h.tokenConfidences.size(), h.tokenIds.size()) << c.name;
    }
}

TEST(TdtDecoderTest, TokenCapStopsAWindowWithNegativeTimeJump) {
    FrameScript script;
    for (int f = 0; f < 160; ++f) script.push_back({f, tdtTok(10 + f % 5)});
    TdtDecoderState state(2);
    TdtHypothesis h = decodeV2({160, script}, state);
    EXPECT_EQ(h.tokenIds.size(), 150u);
    EXPECT_EQ(h.timestamps.back(), 149);
    EXPECT_EQ(state.timeJump, 151 - 160);
    EXPECT_EQ(predictionRuns(state), 151);
    EXPECT_NEAR(h.score, 150 * 0.9f, 1e-3);
}

TEST(TdtDecoderTest, StartRules) {
    const FrameScript script{{0, tdtTok(10)}, {2, tdtTok(11)}, {4, tdtTok(12)}, {24, tdtTok(13)}, {25, tdtTok(14)}};
    struct Case {
        const char* name;
        std::optional<int> timeJump;
        int adjustment;
        std::optional<int> override;
        int firstFrame;
    };
    const std::vector<Case> cases{
        {"time jump 0 and no adjustment start at 25", 0, 0, std::nullopt, 25},
        {"time jump plus adjustment, at least 0", 3, -5, std::nullopt, 0},
        {"time jump plus adjustment", 3, 1, std::nullopt, 4},
        {"no time jump starts at the adjustment", std::nullopt, 2, std::nullopt, 2},
        {"the override wins", 0, 0, 24, 24},
    };
    for (const auto& c : cases) {
        TdtDecoderState state(2);
        state.timeJump = c.timeJump;
        Window run{30, script};
        run.contextFrameAdjustment = c.adjustment;
        run.startOverride = c.override;
        TdtHypothesis h = decodeV2(run, state);
        ASSERT_FALSE(h.timestamps.empty()) << c.name;
        EXPECT_EQ(h.timestamps.front(), c.firstFrame) << c.name;
    }
}

TEST(TdtDecoderTest, EmptyDecodesLeaveTheStateAlone) {
    TdtDecoderState state(2);
    state.timeJump = 4;
    auto hidden = state.hiddenState;
    Window tooShort{10, {{0, tdtTok(10)}}};
    tooShort.sequenceLength = 1;
    TdtHypothesis h = decodeV2(tooShort, state);
    EXPECT_TRUE(h.tokenIds.empty());
    EXPECT_FALSE(h.lastToken.has_value());
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.timeJump, 4);
    EXPECT_EQ(predictionRuns(state), 0);

    Window pastEnd{10, {{0, tdtTok(10)}}};
    pastEnd.startOverride = 10;
    h = decodeV2(pastEnd, state);
    EXPECT_TRUE(h.tokenIds.empty());
    EXPECT_EQ(predictionRuns(state), 0);

    // Frames past the real audio are not decoded.
    TdtDecoderState fresh(2);
    Window clipped{10, {{1, tdtTok(10)}, {6, tdtTok(11)}}};
    clipped.actualFrames = 5;
    h = decodeV2(clipped, fresh);
    EXPECT_EQ(h.tokenIds, std::vector<int>{10});
}

TEST(TdtDecoderTest, WithheldTokensStillMoveTheState) {
    TdtDecoderState state(2);
    Window run{20, {{3, tdtTok(10)}, {8, tdtTok(11)}, {12, tdtTok(12)}}};
    run.globalFrameOffset = 100;
    run.emitAfter = 108;
    TdtHypothesis h = decodeV2(run, state);
    EXPECT_EQ(h.tokenIds, (std::vector<int>{11, 12}));
    EXPECT_EQ(h.timestamps, (std::vector<int>{108, 112}));
    EXPECT_EQ(h.withheldTokens, std::vector<int>{10});
    EXPECT_EQ(h.withheldTimestamps, std::vector<int>{103});

    TdtDecoderState onlyWithheld(2);
    Window early{20, {{3, tdtTok(10)}}};
    early.emitAfter = 50;
    h = decodeV2(early, onlyWithheld);
    EXPECT_TRUE(h.tokenIds.empty());
    EXPECT_EQ(h.withheldTokens, std::vector<int>{10});
    EXPECT_EQ(onlyWithheld.lastToken, 10);
    EXPECT_EQ(h.lastToken, 10);
    EXPECT_EQ(predictionRuns(onlyWithheld), 2);
    EXPECT_EQ(h.score, 0.0f);
}

TEST(TdtDecoderTest, WindowsContinueFromTheCarriedState) {
    TdtDecoderState state(2);
    TdtHypothesis first = decodeV2({10, {{2, tdtTok(10)}, {9, tdtTok(11, 2)}}}, state);
    EXPECT_EQ(first.tokenIds, std::vector<int>{10});
    EXPECT_EQ(state.lastToken, 10);
    ASSERT_TRUE(state.predictorOutput);
    EXPECT_EQ(state.timeJump, 1);  // the step at frame 9 reached frame 11
    const int runs = predictionRuns(state);

    // The next window starts past its overlap and reuses the kept projection.
    Window next{10, {{0, tdtTok(12)}, {3, tdtTok(13)}}};
    next.contextFrameAdjustment = 2;
    TdtHypothesis second = decodeV2(next, state);
    EXPECT_EQ(second.tokenIds, std::vector<int>{13});
    EXPECT_EQ(predictionRuns(state), runs + 1);

    // A window ending in punctuation drops the projection so the next one recomputes it.
    TdtDecoderState punct(2);
    TdtDecoderV3 decoder(v2Config());
    const std::set<int> marks{12};
    decoder.decodeWithTimings(asrtest::scriptedEncoderOutput(10, {{2, tdtTok(12)}}), 10, 10, *v2DecoderJoint().decoder,
                              *v2DecoderJoint().joint, punct, 0, false, 0, std::nullopt, nullptr, &marks, std::nullopt,
                              std::nullopt);
    EXPECT_EQ(punct.lastToken, 12);
    EXPECT_FALSE(punct.predictorOutput);
    EXPECT_TRUE(punct.timeJump.has_value());
}

TEST(TdtDecoderTest, LastWindowTailPassAndState) {
    // The token at the last frame steps past the end in the main loop; the tail pass finds it.
    TdtDecoderState state(2);
    Answer last = tdtTok(10, 2);
    last.once = true;
    Window run{10, {{9, last}}};
    run.isLastChunk = true;
    run.globalFrameOffset = 40;
    TdtHypothesis h = decodeV2(run, state);
    EXPECT_EQ(h.tokenIds, std::vector<int>{10});
    EXPECT_EQ(h.timestamps, std::vector<int>{49});
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_FALSE(state.timeJump.has_value());
    EXPECT_EQ(state.lastToken, 10);

    // Without the tail pass the same window yields nothing.
    ASRConfig noTail = v2Config();
    noTail.tdtConfig.consecutiveBlankLimit = 0;
    TdtDecoderState other(2);
    h = decodeV2(run, other, noTail);
    EXPECT_TRUE(h.tokenIds.empty());
    EXPECT_FALSE(other.predictorOutput);

    // A joint that keeps answering a token in the tail is stopped by the attempt limit.
    ASRConfig three = v2Config();
    three.tdtConfig.maxSymbolsPerStep = 3;
    TdtDecoderState repeated(2);
    Window stubborn{10, {{9, tdtTok(11, 2)}, {8, tdtTok(11, 2)}}};
    stubborn.isLastChunk = true;
    stubborn.startOverride = 9;
    h = decodeV2(stubborn, repeated, three);
    EXPECT_EQ(h.tokenIds, (std::vector<int>{11, 11, 11}));
}

TEST(TdtDecoderTest, V2TreatsTokenIdThousandTwentyFourAsBlank) {
    TdtDecoderV2 decoder(ASRConfig::defaultConfig());  // blank 8192 in the configuration
    EXPECT_EQ(decoder.config.tdtConfig.blankId, 1024);
    TdtDecoderState state(2);
    TdtHypothesis h = decoder.decodeWithTimings(asrtest::scriptedEncoderOutput(10, {{2, tdtTok(10)}}), 10, 10,
                                                *v2DecoderJoint().decoder, *v2DecoderJoint().joint, state, 0, false, 0, nullptr,
                                                std::nullopt, std::nullopt);
    EXPECT_EQ(h.tokenIds, std::vector<int>{10});
}

TEST(TdtDecoderTest, LanguageFilterAndFrenchBlocklist) {
    const std::string mark = "\u2581";
    Vocabulary vocab{{100, mark + "hello"}, {200, mark + "\u043f\u0440\u0438"}, {300, mark + "le"},
                     {506, mark + "the"}, {575, mark + "and"}, {201, "\u0432\u0435\u0442"}};
    Answer english = tdtTok(506);
    english.topKIds = {506, 575, 300, 201};
    english.topKLogits = {3, 2.5f, 2, 1};
    Answer latin = tdtTok(100);
    latin.topKIds = {100, 300, 200, 201};
    latin.topKLogits = {4, 3, 2, 1};
    const FrameScript script{{2, english}, {5, latin}};
    const auto run = [&](std::optional<Language> language) {
        TdtDecoderV3 decoder(ASRConfig::defaultConfig());
        TdtDecoderState state(2);
        return decoder.decodeWithTimings(asrtest::scriptedEncoderOutput(10, script), 10, 10, *v3DecoderJoint().decoder,
                                         *v3DecoderJoint().joint, state, 0, false, 0, language, &vocab, nullptr,
                                         std::nullopt, std::nullopt);
    };
    const double e = std::exp(1.0);
    const float frenchProbability = static_cast<float>(e * e / (e * e * e + std::pow(e, 2.5) + e * e + e));
    TdtHypothesis fr = run(Language::french);
    EXPECT_EQ(fr.tokenIds, (std::vector<int>{300, 100}));
    EXPECT_NEAR(fr.tokenConfidences[0], frenchProbability, 1e-5);
    EXPECT_FLOAT_EQ(fr.tokenConfidences[1], 0.9f);

    TdtHypothesis en = run(Language::english);
    EXPECT_EQ(en.tokenIds, (std::vector<int>{506, 100}));

    TdtHypothesis ru = run(Language::russian);
    EXPECT_EQ(ru.tokenIds, (std::vector<int>{201, 200}));  // the Latin pieces give way to Cyrillic ones
    EXPECT_NEAR(ru.tokenConfidences[0], e / (e * e * e + std::pow(e, 2.5) + e * e + e), 1e-5);
    EXPECT_NEAR(ru.tokenConfidences[1], e * e / (std::pow(e, 4) + e * e * e + e * e + e), 1e-5);

    TdtHypothesis none = run(std::nullopt);
    EXPECT_EQ(none.tokenIds, (std::vector<int>{506, 100}));
}

TEST(TdtDecoderTest, CancellationFailsTheCall) {
    std::stop_source source;
    source.request_stop();
    CancellationScope scope(source.get_token());
    TdtDecoderState state(2);
    EXPECT_THROW(decodeV2({200, {}}, state), CancellationError);
}

TEST(TdtDecoderTest, BadDurationClassFailsTheDecode) {
    TdtDecoderState state(2);
    try {
        decodeV2({10, {{1, tdtTok(10, 7)}}}, state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "Duration bin index out of range: 7");
    }
    EXPECT_TRUE(state.predictorOutput);  // the priming reached the caller's state
}
