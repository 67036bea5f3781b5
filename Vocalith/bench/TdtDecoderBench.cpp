// The TDT decode loop per encoder frame against the same model calls made alone, with the tiny
// v2 prediction and joint networks. The script alternates a token of duration 1 and a blank, so
// the loop makes exactly one joint call per frame and one prediction-network call per token
// (plus the priming call); the bare benchmark makes exactly those calls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "BenchModels.hpp"
#include "asr/TdtDecoderV3.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "runtime/ANEMemoryUtils.hpp"

using namespace vocalith;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr int kFrames = 188;
constexpr int kHidden = 1024;
constexpr auto F32 = MLMultiArrayDataType::float32;
constexpr auto I32 = MLMultiArrayDataType::int32;

struct Rig {
    std::shared_ptr<MLModel> decoder = MLModel::load(bench::parakeetV2Dir() / "Decoder.mlmodelc");
    std::shared_ptr<MLModel> joint = MLModel::load(bench::parakeetV2Dir() / "JointDecision.mlmodelc");
    MLMultiArrayPtr encoder = MLMultiArray::make({1, kHidden, kFrames}, F32);

    Rig() {
        float* data = encoder->mutableData<float>();
        for (int f = 0; f < kFrames; f += 2) {
            data[f] = static_cast<float>(10 + f % 7 + 1);  // token id + 1
            data[kFrames + f] = 1;                          // duration class 1
            data[2 * kFrames + f] = 0.9f;
        }
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_DecoderLoop(benchmark::State& state) {
    Rig& r = rig();
    ASRConfig config;
    config.tdtConfig.blankId = 1024;
    std::size_t tokens = 0;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        TdtDecoderV3 decoder(config);
        TdtHypothesis h = decoder.decodeWithTimings(r.encoder, kFrames, kFrames, *r.decoder, *r.joint, decoderState, 0,
                                                    false, 0, std::nullopt, nullptr, nullptr, std::nullopt,
                                                    std::nullopt);
        tokens = h.tokenIds.size();
        benchmark::DoNotOptimize(h);
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

// The bare calls with the joint's frame in the aligned, padded array the decoder uses, or in a
// dense one that the runtime takes as it is (the floor of the decode loop).
void bareModelCalls(benchmark::State& state, bool padded) {
    Rig& r = rig();
    auto encoderStep = padded ? ANEMemoryUtils::createAlignedArray({1, kHidden, 1}, F32, true)
                              : MLMultiArray::make({1, kHidden, 1}, F32);
    auto decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, F32, true);
    auto tokenId = MLMultiArray::make({1, 1, 1}, I32);
    auto tokenProb = MLMultiArray::make({1, 1, 1}, F32);
    auto duration = MLMultiArray::make({1, 1, 1}, I32);
    auto targets = MLMultiArray::make({1, 1}, I32);
    auto length = MLMultiArray::make({1}, I32);
    length->setValue(0, 1);
    MLMultiArrayPtr h[2] = {MLMultiArray::make({2, 1, 640}, F32), MLMultiArray::make({2, 1, 640}, F32)};
    MLMultiArrayPtr c[2] = {MLMultiArray::make({2, 1, 640}, F32), MLMultiArray::make({2, 1, 640}, F32)};
    platform::coreml::MLDictionaryFeatureProvider jointInput(
        std::map<std::string, MLMultiArrayPtr>{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
    platform::coreml::MLPredictionOptions jointOptions;
    jointOptions.outputBackings = {{"token_id", tokenId}, {"token_prob", tokenProb}, {"duration", duration}};
    platform::coreml::MLPredictionOptions decoderOptions;
    const float* frames = r.encoder->data<float>();
    float* step = encoderStep->mutableData<float>();
    const std::int64_t stride = encoderStep->strides()[1];
    int current = 0;
    const auto runDecoder = [&](int token) {
        targets->mutableData<std::int32_t>()[0] = token;
        platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
            {"targets", targets}, {"target_length", length}, {"h_in", h[current]}, {"c_in", c[current]}});
        decoderOptions.outputBackings = {{"h_out", h[1 - current]}, {"c_out", c[1 - current]}};
        auto out = r.decoder->prediction(input, decoderOptions);
        current = 1 - current;
        benchmark::DoNotOptimize(out);
    };
    for (auto _ : state) {
        runDecoder(1024);
        for (int f = 0; f < kFrames; ++f) {
            for (int i = 0; i < kHidden; ++i) step[i * stride] = frames[i * kFrames + f];
            auto out = r.joint->prediction(jointInput, jointOptions);
            benchmark::DoNotOptimize(out);
            if (f % 2 == 0) runDecoder(tokenId->data<std::int32_t>()[0]);
        }
    }
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_BareModelCalls(benchmark::State& state) { bareModelCalls(state, true); }
void BM_BareModelCallsContiguous(benchmark::State& state) { bareModelCalls(state, false); }

}  // namespace

BENCHMARK(BM_DecoderLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareModelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareModelCallsContiguous)->Unit(benchmark::kMillisecond);
