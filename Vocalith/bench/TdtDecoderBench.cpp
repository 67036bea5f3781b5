// The TDT decode loop per encoder frame against the same model calls made alone, with the tiny
// v2 prediction and joint networks. The script alternates a token of duration 1 and a blank, so
// the loop makes exactly one joint call per frame and one prediction-network call per token
// (plus the priming call); the bare benchmark makes exactly those calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "BenchModels.hpp"
#include "asr/TdtDecoderV3.hpp"
#include "asr/TdtModelInference.hpp"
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

std::size_t decodeOnce(Rig& r) {
    ASRConfig config;
    config.tdtConfig.blankId = 1024;
    TdtDecoderState decoderState(2);
    TdtDecoderV3 decoder(config);
    TdtHypothesis h = decoder.decodeWithTimings(r.encoder, kFrames, kFrames, *r.decoder, *r.joint, decoderState, 0,
                                                false, 0, std::nullopt, nullptr, nullptr, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(h);
    return h.tokenIds.size();
}

void BM_DecoderLoop(benchmark::State& state) {
    Rig& r = rig();
    std::size_t tokens = 0;
    for (auto _ : state) tokens = decodeOnce(r);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

// The bare calls with the joint's frame in the aligned, padded array the decoder uses, or in a
// dense one that the runtime takes as it is (the floor of the decode loop). Like the loop, the
// joint reads the prediction network's projection as it came out (a dense [1, 640, 1]). Inputs,
// backings and output positions are all made once: nothing but the calls runs per step.
struct BareCalls {
    Rig& r;
    MLMultiArrayPtr encoderStep, tokenId, tokenProb, duration, targets, length;
    MLMultiArrayPtr h[2], c[2];
    std::unique_ptr<ReusableJointInputProvider> jointInput;
    std::unique_ptr<platform::coreml::MLDictionaryFeatureProvider> decoderInput[2];
    platform::coreml::MLPredictionOptions jointOptions, decoderOptions[2];
    std::size_t projectionIndex = 0;
    int current = 0;

    BareCalls(Rig& rig, bool padded) : r(rig) {
        encoderStep = padded ? ANEMemoryUtils::createAlignedArray({1, kHidden, 1}, F32, true)
                             : MLMultiArray::make({1, kHidden, 1}, F32);
        tokenId = MLMultiArray::make({1, 1, 1}, I32);
        tokenProb = MLMultiArray::make({1, 1, 1}, F32);
        duration = MLMultiArray::make({1, 1, 1}, I32);
        targets = MLMultiArray::make({1, 1}, I32);
        length = MLMultiArray::make({1}, I32);
        length->setValue(0, 1);
        for (int i = 0; i < 2; ++i) {
            h[i] = MLMultiArray::make({2, 1, 640}, F32);
            c[i] = MLMultiArray::make({2, 1, 640}, F32);
        }
        const auto index = [](const MLModel& model, const char* name) { return model.outputIndex(name).value(); };
        for (int i = 0; i < 2; ++i) {
            decoderInput[i] = std::make_unique<platform::coreml::MLDictionaryFeatureProvider>(
                std::map<std::string, MLMultiArrayPtr>{
                    {"targets", targets}, {"target_length", length}, {"h_in", h[i]}, {"c_in", c[i]}});
            decoderOptions[i].outputBackingsByIndex.resize(r.decoder->modelDescription().outputNames.size());
            decoderOptions[i].outputBackingsByIndex[index(*r.decoder, "h_out")] = h[1 - i];
            decoderOptions[i].outputBackingsByIndex[index(*r.decoder, "c_out")] = c[1 - i];
        }
        projectionIndex = index(*r.decoder, "decoder");
        jointInput = std::make_unique<ReusableJointInputProvider>(encoderStep, nullptr);
        jointOptions.outputBackingsByIndex.resize(r.joint->modelDescription().outputNames.size());
        jointOptions.outputBackingsByIndex[index(*r.joint, "token_id")] = tokenId;
        jointOptions.outputBackingsByIndex[index(*r.joint, "token_prob")] = tokenProb;
        jointOptions.outputBackingsByIndex[index(*r.joint, "duration")] = duration;
    }
    void runDecoder(int token) {
        targets->mutableData<std::int32_t>()[0] = token;
        auto out = r.decoder->predictionOutputs(*decoderInput[current], decoderOptions[current]);
        jointInput->setDecoderStep(out->multiArrayAt(projectionIndex));
        current = 1 - current;
        benchmark::DoNotOptimize(out);
    }
    // The calls of one decode: the priming call, a joint call per frame and a prediction call per
    // token.
    void once() {
        const float* frames = r.encoder->data<float>();
        float* step = encoderStep->mutableData<float>();
        const std::int64_t stride = encoderStep->strides()[1];
        runDecoder(1024);
        for (int f = 0; f < kFrames; ++f) {
            for (int i = 0; i < kHidden; ++i) step[i * stride] = frames[i * kFrames + f];
            auto out = r.joint->prediction(*jointInput, jointOptions);
            benchmark::DoNotOptimize(out);
            if (f % 2 == 0) runDecoder(tokenId->data<std::int32_t>()[0]);
        }
    }
};

void bareModelCalls(benchmark::State& state, bool padded) {
    BareCalls bare(rig(), padded);
    for (auto _ : state) bare.once();
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

// The decode loop and its bare calls side by side, one of each per iteration, so that both see the
// same load on a shared machine: the ratio of the two counters is the table's figure.
void BM_DecoderLoopAgainstBareCalls(benchmark::State& state) {
    Rig& r = rig();
    BareCalls bare(r, true);
    double loopSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decodeOnce(r));
        const auto t1 = std::chrono::steady_clock::now();
        bare.once();
        const auto t2 = std::chrono::steady_clock::now();
        loopSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["loop_ms"] = loopSeconds / n * 1e3;
    state.counters["bare_ms"] = bareSeconds / n * 1e3;
}

void BM_BareModelCalls(benchmark::State& state) { bareModelCalls(state, true); }
void BM_BareModelCallsContiguous(benchmark::State& state) { bareModelCalls(state, false); }

}  // namespace

BENCHMARK(BM_DecoderLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareModelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareModelCallsContiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderLoopAgainstBareCalls)->Unit(benchmark::kMillisecond);
