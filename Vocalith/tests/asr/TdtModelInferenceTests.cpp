// Frame view, projection copies, joint output checks, decoder state buffers and encoder caches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "AsrTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "asr/EncoderFrameView.hpp"
#include "asr/TdtModelInference.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "runtime/ANEMemoryUtils.hpp"

using namespace vocalith;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::Shape;

namespace {
constexpr auto F32 = MLMultiArrayDataType::float32;

// An array whose element at row-major index i holds i.
MLMultiArrayPtr iota(const Shape& shape, MLMultiArrayDataType type = F32) {
    auto a = MLMultiArray::make(shape, type);
    for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, static_cast<double>(i));
    return a;
}

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        return e.payload();
    }
    return "<no failure>";
}
}  // namespace

TEST(EncoderFrameViewTest, ReadsFramesAlongEitherAxis) {
    // [1, H, T]: frame t is column t.
    auto hiddenMajor = iota({1, 4, 3});
    EncoderFrameView a(hiddenMajor, 3, 4);
    EXPECT_EQ(a.timeAxis(), 2);
    std::vector<float> out(4);
    a.copyFrame(1, out.data(), 1);
    EXPECT_EQ(out, (std::vector<float>{1, 4, 7, 10}));
    // [1, T, H]: frame t is row t, copied with a destination stride.
    auto timeMajor = iota({1, 3, 4});
    EncoderFrameView b(timeMajor, 3, 4);
    EXPECT_EQ(b.timeAxis(), 1);
    std::vector<float> strided(8, -1);
    b.copyFrame(2, strided.data(), 2);
    EXPECT_EQ(strided, (std::vector<float>{8, -1, 9, -1, 10, -1, 11, -1}));
    // [1, H, H]: dimension 1 wins.
    EncoderFrameView c(iota({1, 4, 4}), 4, 4);
    EXPECT_EQ(c.hiddenAxis(), 1);
    // A padded aligned array is read through its strides.
    auto padded = ANEMemoryUtils::createAlignedArray({1, 2, 3}, F32, true);
    for (int i = 0; i < 6; ++i) padded->setValue(i, i);
    EncoderFrameView d(padded, 3, 2);
    std::vector<float> two(2);
    d.copyFrame(2, two.data(), 1);
    EXPECT_EQ(two, (std::vector<float>{2, 5}));
}

TEST(EncoderFrameViewTest, FrameCountAndErrors) {
    EXPECT_EQ(EncoderFrameView(iota({1, 4, 3}), 10, 4).frameCount(), 3);
    EXPECT_EQ(EncoderFrameView(iota({1, 4, 3}), 2, 4).frameCount(), 2);
    EXPECT_EQ(failure([] { EncoderFrameView(iota({1, 4, 3}), 0, 4); }), "Encoder output has no frames");
    EXPECT_EQ(failure([] { EncoderFrameView(iota({4, 3}), 3, 4); }), "Invalid encoder output shape: [4, 3]");
    EXPECT_EQ(failure([] { EncoderFrameView(iota({2, 4, 3}), 3, 4); }), "Unsupported batch dimension: 2");
    EXPECT_EQ(failure([] { EncoderFrameView(iota({1, 5, 3}), 3, 4); }),
              "Encoder hidden size mismatch: [1, 5, 3], expected 4");
    EXPECT_EQ(failure([] { EncoderFrameView(iota({1, 4, 3}, MLMultiArrayDataType::float16), 3, 4); }),
              "Unsupported encoder output type: 65552");
    EncoderFrameView view(iota({1, 4, 3}), 3, 4);
    std::vector<float> out(4, -1);
    EXPECT_EQ(failure([&] { view.copyFrame(3, out.data(), 1); }), "Encoder frame index out of range: 3");
    EXPECT_EQ(failure([&] { view.copyFrame(-1, out.data(), 1); }), "Encoder frame index out of range: -1");
    EXPECT_EQ(out, std::vector<float>(4, -1));
    view.copyFrame(2, out.data(), 1);
    EXPECT_EQ(out, (std::vector<float>{2, 5, 8, 11}));
    EXPECT_EQ(failure([&] { view.copyFrame(0, out.data(), std::int64_t{1} << 40); }),
              "Destination stride exceeds supported range");
}

TEST(DecoderProjectionTest, NormalizesEitherAxisOrder) {
    auto hiddenLast = iota({1, 1, 640});
    auto hiddenMiddle = iota({1, 640, 1});
    auto a = TdtModelInference::normalizeDecoderProjection(*hiddenLast);
    auto b = TdtModelInference::normalizeDecoderProjection(*hiddenMiddle);
    EXPECT_EQ(a->shape(), (Shape{1, 640, 1}));
    EXPECT_EQ(a->floatValues(), b->floatValues());
    EXPECT_EQ(a->floatValues()[639], 639.0f);
    // The given destination is filled and returned.
    auto destination = MLMultiArray::make({1, 640, 1}, F32);
    EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(*hiddenLast, destination), destination);
    EXPECT_EQ(destination->floatValues(), a->floatValues());
    // [1, 640, 640]: axis 2 is taken as the hidden axis, which leaves a time axis of 640.
    EXPECT_EQ(failure([] { TdtModelInference::normalizeDecoderProjection(*iota({1, 640, 640})); }),
              "Decoder projection time axis must be 1: [1, 640, 640]");

    EXPECT_EQ(failure([] { TdtModelInference::normalizeDecoderProjection(*iota({1, 2, 640})); }),
              "Decoder projection time axis must be 1: [1, 2, 640]");
    EXPECT_EQ(failure([] { TdtModelInference::normalizeDecoderProjection(*iota({1, 512, 1})); }),
              "Decoder projection hidden size mismatch: [1, 512, 1]");
    EXPECT_EQ(failure([] { TdtModelInference::normalizeDecoderProjection(*iota({2, 640, 1})); }),
              "Unsupported decoder batch dimension: 2");
    EXPECT_EQ(failure([] { TdtModelInference::normalizeDecoderProjection(*iota({640, 1})); }),
              "Invalid decoder projection rank: [640, 1]");
    EXPECT_EQ(failure([] {
                  TdtModelInference::normalizeDecoderProjection(*iota({1, 640, 1}, MLMultiArrayDataType::float16));
              }),
              "Unsupported decoder projection type: 65552");
    EXPECT_EQ(failure([] {
                  TdtModelInference::normalizeDecoderProjection(*iota({1, 640, 1}), MLMultiArray::make({1, 640, 2}, F32));
              }),
              "Prepared decoder step shape mismatch: 1x640x2");
}

TEST(DecoderProjectionTest, StepIsTheProjectionItselfOnlyWhenItHasTheStepsDenseLayout) {
    // Dense [1, 640, 1] float32: the joint reads it where it lies, and no buffer is made.
    auto dense = iota({1, 640, 1});
    MLMultiArrayPtr destination;
    EXPECT_EQ(TdtModelInference::decoderStepFor(dense, destination), dense);
    EXPECT_EQ(destination, nullptr);
    // It is still checked, in place: a value that is no number never reaches the joint.
    auto poisoned = iota({1, 640, 1});
    poisoned->setValue(321, std::nan(""));
    EXPECT_NE(failure([&] { TdtModelInference::decoderStepFor(poisoned, destination); }).find("not finite"),
              std::string::npos);
    poisoned->setValue(321, std::numeric_limits<double>::infinity());
    EXPECT_NE(failure([&] { TdtModelInference::decoderStepFor(poisoned, destination); }).find("not finite"),
              std::string::npos);
    EXPECT_EQ(destination, nullptr);

    // Any other layout is copied into the step buffer, made once and then refilled.
    auto hiddenLast = iota({1, 1, 640});
    auto step = TdtModelInference::decoderStepFor(hiddenLast, destination);
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(step, destination);
    EXPECT_EQ(step->floatValues(), dense->floatValues());
    auto padded = ANEMemoryUtils::createAlignedArray({1, 640, 1}, F32, true);
    for (int i = 0; i < 640; ++i) padded->setValue(i, 640 - i);
    const auto made = destination;
    EXPECT_EQ(TdtModelInference::decoderStepFor(padded, destination), made);
    EXPECT_EQ(made->floatValues(), padded->floatValues());
    auto poisonedLast = iota({1, 1, 640});
    poisonedLast->setValue(7, std::nan(""));
    EXPECT_NE(failure([&] { TdtModelInference::decoderStepFor(poisonedLast, destination); }).find("not finite"),
              std::string::npos);
    // Shapes and types the copy refuses are refused here too.
    EXPECT_EQ(failure([&] { TdtModelInference::decoderStepFor(iota({1, 640, 2}), destination); }),
              "Decoder projection time axis must be 1: [1, 640, 2]");
    EXPECT_EQ(failure([&] {
                  TdtModelInference::decoderStepFor(iota({1, 640, 1}, MLMultiArrayDataType::float16), destination);
              }),
              "Unsupported decoder projection type: 65552");
    EXPECT_EQ(failure([&] { TdtModelInference::decoderStepFor(nullptr, destination); }), "Invalid decoder output");
}

namespace {

struct JointRig {
    MLMultiArrayPtr encoderStep = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, F32, true);
    MLMultiArrayPtr decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, F32, true);
    MLMultiArrayPtr tokenId = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    MLMultiArrayPtr tokenProb = MLMultiArray::make({1, 1, 1}, F32);
    MLMultiArrayPtr duration = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    ReusableJointInputProvider provider{encoderStep, decoderStep};
    TdtModelInference inference;
    // When set, the joint is bound first, as a decode binds it: its outputs are read by position.
    bool bound = false;
    std::shared_ptr<MLModel> decoder = MLModel::load(asrtest::v2Dir() / "Decoder.mlmodelc");

    TdtJointDecision run(const MLModel& joint, const asrtest::Answer& answer, bool topK,
                         MLMultiArrayPtr tokenBacking = nullptr) {
        auto frames = asrtest::scriptedEncoderOutput(2, {{1, answer}});
        EncoderFrameView view(frames, 2, 1024);
        if (bound) inference.bindModels(*decoder, joint);
        return inference.runJointPrepared(view, 1, joint, encoderStep->mutableData<float>(), encoderStep->strides()[1],
                                          provider, tokenBacking ? tokenBacking : tokenId, tokenProb, duration, topK);
    }
};

std::shared_ptr<MLModel> errorJoint(const std::string& name) {
    return MLModel::load(asrtest::modelRoot() / "joints" / (name + ".mlmodelc"));
}

}  // namespace

TEST(JointDecisionTest, ReadsTheDecisionAndTopK) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "by position" : "by name");
        JointRig rig;
        rig.bound = bound;
        auto joint = MLModel::load(asrtest::v3Dir() / "JointDecisionv3.mlmodelc");
        asrtest::Answer answer{300, 3, 0.75f, {300, 5, 6, 7}, {4, 3, 2, 1}};
        TdtJointDecision d = rig.run(*joint, answer, true);
        EXPECT_EQ(d.token, 300);
        EXPECT_FLOAT_EQ(d.probability, 0.75f);
        EXPECT_EQ(d.durationBin, 3);
        EXPECT_EQ(d.topKIds, (std::vector<int>{300, 5, 6, 7}));
        EXPECT_EQ(d.topKLogits, (std::vector<float>{4, 3, 2, 1}));
        // The decision lands in the backings, and top-K is read only when asked for.
        EXPECT_EQ(rig.tokenId->data<std::int32_t>()[0], 300);
        TdtJointDecision plain = rig.run(*joint, {-1, 1, 0.5f}, false);
        EXPECT_EQ(plain.token, 8192);
        EXPECT_FALSE(plain.topKIds.has_value());
        // A joint without top-K outputs gives a decision without them even when asked.
        auto v2joint = MLModel::load(asrtest::v2Dir() / "JointDecision.mlmodelc");
        TdtJointDecision noTopK = rig.run(*v2joint, {12, 0, 0.5f}, true);
        EXPECT_EQ(noTopK.token, 12);
        EXPECT_FALSE(noTopK.topKIds.has_value());
        EXPECT_FALSE(noTopK.topKLogits.has_value());
    }
}

TEST(JointDecisionTest, RejectsBrokenOutputs) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "by position" : "by name");
        JointRig rig;
        rig.bound = bound;
        const asrtest::Answer answer{10, 1, 0.5f, {1, 2, 3, 4}, {1, 1, 1, 1}};
        EXPECT_EQ(failure([&] { rig.run(*errorJoint("no_duration"), answer, false); }),
                  "Joint decision output missing duration");
        EXPECT_EQ(failure([&] {
                      rig.run(*errorJoint("two_tokens"), answer, false,
                              MLMultiArray::make({1, 1, 2}, MLMultiArrayDataType::int32));
                  }),
                  "Joint decision returned unexpected tensor shapes");
        EXPECT_EQ(failure([&] { rig.run(*errorJoint("ids_only"), answer, true); }),
                  "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        EXPECT_EQ(failure([&] { rig.run(*errorJoint("mismatch"), answer, true); }),
                  "Joint decision top-K length mismatch: 5 vs 4");
        EXPECT_EQ(failure([&] { rig.run(*errorJoint("float_ids"), answer, true); }),
                  "Expected Int32 for top_k_ids, got 65568");
        // Without top-K requested the extra outputs are not looked at.
        EXPECT_EQ(rig.run(*errorJoint("ids_only"), answer, false).token, 10);
    }
}

TEST(JointDecisionTest, InputProviderHandsOutItsOwnArrays) {
    JointRig rig;
    EXPECT_EQ(rig.provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(rig.provider.multiArrayValue("encoder_step"), rig.encoderStep);
    EXPECT_EQ(rig.provider.multiArrayValue("decoder_step"), rig.decoderStep);
    EXPECT_FALSE(rig.provider.featureValue("mel").has_value());
}

TEST(DecoderStepTest, WritesNewStatesIntoSpareBuffersNeverIntoItsInputs) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "by position" : "by name");
        auto decoder = MLModel::load(asrtest::v2Dir() / "Decoder.mlmodelc");
        TdtDecoderState state(2);
        auto originalHidden = state.hiddenState;
        auto originalCell = state.cellState;
        DecoderStateBuffers spare = DecoderStateBuffers::matching(state);
        auto spareHidden = spare.hidden;
        auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
        auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        length->setValue(0, 1);
        TdtModelInference inference;
        auto joint = MLModel::load(asrtest::v2Dir() / "JointDecision.mlmodelc");
        if (bound) inference.bindModels(*decoder, *joint);

        auto step = inference.runDecoder(42, state, *decoder, targets, length, spare);
        EXPECT_EQ(step.newState.hiddenState, spareHidden);
        EXPECT_EQ(spare.hidden, originalHidden);  // the inputs become the next spares
        EXPECT_EQ(originalHidden->value(0), 0.0);  // and were not written by the run
        EXPECT_EQ(step.newState.hiddenState->value(1279), 1.0);
        EXPECT_EQ(step.newState.cellState->value(0), 42.0);
        auto projection = step.output->multiArrayValue("decoder");
        ASSERT_TRUE(projection);
        EXPECT_EQ(step.projection, projection);
        EXPECT_EQ(projection->value(0), 1.0);
        EXPECT_EQ(projection->value(1), 42.0);

        // A second run reads the first run's state and swaps back.
        auto again = inference.runDecoder(7, step.newState, *decoder, targets, length, spare);
        EXPECT_EQ(again.newState.hiddenState, originalHidden);
        EXPECT_EQ(again.newState.hiddenState->value(0), 2.0);
        EXPECT_EQ(again.newState.cellState, originalCell);
    }
}

TEST(TdtDecoderStateTest, FreshCopiedAndUpdated) {
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (Shape{2, 1, 640}));
    EXPECT_EQ(state.cellState->shape(), (Shape{2, 1, 640}));
    for (float v : state.hiddenState->floatValues()) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    EXPECT_EQ(TdtDecoderState::make(1).layerCount(), 1);

    state.hiddenState->setValue(5, 3.5);
    state.cellState->setValue(7, -1.5);
    state.lastToken = 9;
    state.timeJump = -2;
    state.predictorOutput = MLMultiArray::make({1, 640, 1}, F32);
    TdtDecoderState copy = TdtDecoderState::copying(state);
    EXPECT_NE(copy.hiddenState, state.hiddenState);
    EXPECT_EQ(copy.hiddenState->floatValues(), state.hiddenState->floatValues());
    EXPECT_EQ(copy.cellState->floatValues(), state.cellState->floatValues());
    EXPECT_EQ(copy.lastToken, 9);
    EXPECT_EQ(copy.timeJump, -2);
    EXPECT_FALSE(copy.predictorOutput);
    copy.hiddenState->setValue(5, 0);
    EXPECT_EQ(state.hiddenState->value(5), 3.5);

    auto h = MLMultiArray::make({2, 1, 640}, F32);
    platform::coreml::MLDictionaryFeatureProvider onlyHidden(std::map<std::string, MLMultiArrayPtr>{{"h_out", h}});
    auto cell = state.cellState;
    state.update(onlyHidden);
    EXPECT_EQ(state.hiddenState, h);
    EXPECT_EQ(state.cellState, cell);
}

TEST(EncoderCacheManagerTest, ZeroCachesAndExtraction) {
    auto caches = EncoderCacheManager::createInitialCaches({{1, 2, 3}, {2, 4}, {1}});
    EXPECT_EQ(caches.channel->shape(), (Shape{1, 2, 3}));
    EXPECT_EQ(caches.channel->dataType(), F32);
    EXPECT_EQ(caches.time->shape(), (Shape{2, 4}));
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(caches.len->count(), 1);
    EXPECT_EQ(caches.len->value(0), 0.0);
    for (float v : caches.time->floatValues()) EXPECT_EQ(v, 0.0f);

    platform::coreml::MLDictionaryFeatureProvider output(std::map<std::string, MLMultiArrayPtr>{
        {"cache_channel_out", caches.channel}, {"cache_len_out", caches.len}});
    auto read = EncoderCacheManager::extractCachesFromOutput(output, "cache_channel_out", "cache_time_out", "cache_len_out");
    EXPECT_EQ(read.channel, caches.channel);
    EXPECT_FALSE(read.time);
    EXPECT_EQ(read.len, caches.len);
}
