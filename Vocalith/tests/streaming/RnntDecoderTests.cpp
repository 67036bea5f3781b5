#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "asr/ASRError.hpp"
#include "streaming/RnntDecoder.hpp"

using namespace vocalith;
using platform::coreml::MLModel;
using platform::coreml::MLModelError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

// The scripted joint (see gen_streaming_eou.py): the k-th token is emitted at frame F[k]
// (1:11, 1:12, 2:13, 5:14); frames 4 and 7 signal the end of utterance; a loud frame fails.
std::filesystem::path rnntDir() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "eou" / "rnnt"; }

std::shared_ptr<MLModel> load(const std::string& bundle) { return MLModel::load(rnntDir() / bundle); }

// Encoder output [1, 5, T]: channel 0 the frame number the joint sees, channel 1 the loud flag.
MLMultiArrayPtr encoderOutput(const std::vector<int>& frames, const std::vector<int>& loud = {}) {
    const auto t = static_cast<std::int64_t>(frames.size());
    auto array = MLMultiArray::make({1, 5, t}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < t; ++i) {
        array->setValue(std::vector<std::int64_t>{0, 0, i}, frames[i]);
        if (!loud.empty()) array->setValue(std::vector<std::int64_t>{0, 1, i}, loud[i]);
    }
    return array;
}

struct StateView {
    double h0, c0;
    std::int32_t lastToken;
    bool operator==(const StateView&) const = default;
};

StateView view(const RnntDecoder& d) {
    return {d.state().hState->value(0), d.state().cState->value(0), d.state().lastToken};
}

RnntDecoder referenceDecoder(const std::string& joint = "joint_main.mlmodelc",
                             const std::string& decoder = "decoder_u2.mlmodelc") {
    return RnntDecoder(load(decoder), load(joint));
}

}  // namespace

TEST(RnntDecoder, GreedyDecodingFollowsTheScriptAndAdvancesTheState) {
    auto d = referenceDecoder();
    EXPECT_EQ(view(d), (StateView{0, 0, RnntDecoder::blankId}));
    auto r = d.decodeWithEOU(*encoderOutput({0, 1, 2, 3}), 0, 0, std::nullopt);
    EXPECT_EQ(r.tokenIds, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(r.tokenFrames, (std::vector<int>{1, 1, 2}));
    EXPECT_FALSE(r.eouDetected);
    // Three emissions: h counts them, c sums the targets fed (blank first, then 11 and 12).
    EXPECT_EQ(view(d), (StateView{3, 1026 + 11 + 12, 13}));
}

TEST(RnntDecoder, FrameLimits) {
    struct Case {
        int skip;
        std::optional<int> valid;
        std::vector<int> tokens;
    };
    const std::vector<Case> cases{
        {0, 10, {11, 12, 13}},  // more valid frames than T: T frames
        {0, 2, {11, 12}},       // frames 0 and 1 only
        {1, std::nullopt, {11, 12, 13}},
        {2, std::nullopt, {}},  // the script waits for frame 1
        {4, std::nullopt, {}},  // skip at the end frame
        {9, std::nullopt, {}},  // skip beyond it
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        auto d = referenceDecoder();
        auto r = d.decodeWithEOU(*encoderOutput({0, 1, 2, 3}), 0, c.skip, c.valid);
        EXPECT_EQ(r.tokenIds, c.tokens) << "skip " << c.skip;
        EXPECT_EQ(r.tokenIds.size(), r.tokenFrames.size());
        EXPECT_FALSE(r.eouDetected);
    }
}

TEST(RnntDecoder, EndOfUtteranceStopsTheChunkAndLeavesTheState) {
    auto d = referenceDecoder();
    auto r = d.decodeWithEOU(*encoderOutput({4, 5}), 0, 0, std::nullopt);
    EXPECT_TRUE(r.tokenIds.empty());
    EXPECT_TRUE(r.tokenFrames.empty());
    EXPECT_TRUE(r.eouDetected);
    EXPECT_EQ(view(d), (StateView{0, 0, RnntDecoder::blankId}));

    // Tokens before the signal are returned; frames after it are not decoded.
    auto d2 = referenceDecoder();
    auto r2 = d2.decodeWithEOU(*encoderOutput({1, 4, 5}), 0, 0, std::nullopt);
    EXPECT_EQ(r2.tokenIds, (std::vector<int>{11, 12}));
    EXPECT_EQ(r2.tokenFrames, (std::vector<int>{0, 0}));
    EXPECT_TRUE(r2.eouDetected);
    EXPECT_EQ(view(d2).lastToken, 12);
}

TEST(RnntDecoder, AtMostTwoSymbolsPerFrame) {
    // The cap joint would emit three tokens at frame 3.
    auto d = referenceDecoder("joint_cap.mlmodelc");
    auto r = d.decodeWithEOU(*encoderOutput({0, 3, 4}), 0, 0, std::nullopt);
    EXPECT_EQ(r.tokenIds, (std::vector<int>{11, 12}));
    EXPECT_EQ(r.tokenFrames, (std::vector<int>{1, 1}));
}

TEST(RnntDecoder, DecoderOutputIsReducedToItsLastStep) {
    // [1, 640, 2] holds -1000 in its first step; [1, 640, 1] is used as it is.
    for (const char* decoder : {"decoder_u2.mlmodelc", "decoder_u1.mlmodelc"}) {
        auto d = referenceDecoder("joint_main.mlmodelc", decoder);
        auto r = d.decodeWithEOU(*encoderOutput({0, 1, 2, 3}), 0, 0, std::nullopt);
        EXPECT_EQ(r.tokenIds, (std::vector<int>{11, 12, 13})) << decoder;
    }
}

TEST(RnntDecoder, EncoderOutputIsReadThroughItsStrides) {
    // Frame-major storage: element [0, h, t] at t * 5 + h.
    std::vector<float> storage(5 * 4, 0.0f);
    const std::vector<int> frames{0, 1, 2, 3};
    for (int t = 0; t < 4; ++t) storage[t * 5] = static_cast<float>(frames[t]);
    MLMultiArray strided(storage.data(), {1, 5, 4}, MLMultiArrayDataType::float32, {20, 1, 5});
    auto d = referenceDecoder();
    auto r = d.decodeWithEOU(strided, 0, 0, std::nullopt);
    EXPECT_EQ(r.tokenIds, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(r.tokenFrames, (std::vector<int>{1, 1, 2}));
}

TEST(RnntDecoder, MissingOutputsAreNamed) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"decoder_no_decoder.mlmodelc", "decoder"},
        {"decoder_no_h.mlmodelc", "h_out"},
        {"decoder_no_c.mlmodelc", "c_out"},
    };
    for (const auto& [decoder, name] : cases) {
        auto d = referenceDecoder("joint_main.mlmodelc", decoder);
        try {
            d.decodeWithEOU(*encoderOutput({1}), 0, 0, std::nullopt);
            ADD_FAILURE() << decoder << " decoded";
        } catch (const RnntDecoderError& e) {
            EXPECT_EQ(e.outputName(), name);
            EXPECT_EQ(std::string(e.what()), "RNNT decoder missing expected output: " + name);
        }
    }
    auto d = referenceDecoder("joint_no_token.mlmodelc");
    try {
        d.decodeWithEOU(*encoderOutput({1}), 0, 0, std::nullopt);
        ADD_FAILURE() << "decoded without token_id";
    } catch (const RnntDecoderError& e) {
        EXPECT_STREQ(e.what(), "RNNT decoder missing expected output: token_id");
    }
}

TEST(RnntDecoder, ResetStateFeedsBlankAndZeroStates) {
    auto d = referenceDecoder();
    d.decodeWithEOU(*encoderOutput({0, 1, 2, 3}), 0, 0, std::nullopt);
    d.resetState();
    EXPECT_EQ(view(d), (StateView{0, 0, RnntDecoder::blankId}));
    // The first emission again: count 0 picks 11, and the cell took the blank target.
    auto r = d.decodeWithEOU(*encoderOutput({1}), 0, 0, 1);
    EXPECT_EQ(r.tokenIds, (std::vector<int>{11, 12}));
    EXPECT_EQ(view(d), (StateView{2, 1026 + 11, 12}));
}

TEST(RnntDecoder, AFailedChunkLeavesTheStateForARetry) {
    auto d = referenceDecoder();
    d.decodeWithEOU(*encoderOutput({0, 1, 2, 3}), 0, 0, std::nullopt);
    const auto before = view(d);
    // Frame 5 emits 14, then the loud frame makes the joint fail.
    EXPECT_THROW(d.decodeWithEOU(*encoderOutput({5, 6}, {0, 1}), 0, 0, std::nullopt), MLModelError);
    EXPECT_EQ(view(d), before);
    auto r = d.decodeWithEOU(*encoderOutput({5, 6}), 0, 0, std::nullopt);
    EXPECT_EQ(r.tokenIds, (std::vector<int>{14}));
    EXPECT_EQ(view(d), (StateView{4, 1026 + 11 + 12 + 13, 14}));
}

TEST(RnntDecoder, FusedModelDecodesLikeTheReferencePair) {
    auto reference = referenceDecoder();
    RnntDecoder fused(load("decoder_u2.mlmodelc"), load("joint_main.mlmodelc"), load("fused_main.mlmodelc"));
    EXPECT_TRUE(fused.usesFusedModel());
    for (const auto& frames : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{5, 6, 7}}) {
        auto a = reference.decodeWithEOU(*encoderOutput(frames), 0, 0, std::nullopt);
        auto b = fused.decodeWithEOU(*encoderOutput(frames), 0, 0, std::nullopt);
        EXPECT_EQ(a.tokenIds, b.tokenIds);
        EXPECT_EQ(a.tokenFrames, b.tokenFrames);
        EXPECT_EQ(a.eouDetected, b.eouDetected);
        EXPECT_EQ(view(reference), view(fused));
    }
}

TEST(RnntDecoder, EncoderValuesThatAreNotFiniteOrNotFloatsAreProcessingFailures) {
    const auto poisoned = [](MLMultiArrayDataType type, float value) {
        auto a = MLMultiArray::make({1, 5, 3}, type);
        a->setValue(std::vector<std::int64_t>{0, 2, 1}, value);  // a channel the step reads, not the script's
        return a;
    };
    const std::vector<std::pair<const char*, MLMultiArrayPtr>> cases{
        {"NaN", poisoned(MLMultiArrayDataType::float32, std::numeric_limits<float>::quiet_NaN())},
        {"infinity", poisoned(MLMultiArrayDataType::float16, INFINITY)},
        {"integer frames", poisoned(MLMultiArrayDataType::int32, 0)},
    };
    for (const auto& [name, array] : cases) {
        auto d = referenceDecoder();
        EXPECT_THROW(d.decodeWithEOU(*array, 0, 0, std::nullopt), ASRError) << name;
    }
}
