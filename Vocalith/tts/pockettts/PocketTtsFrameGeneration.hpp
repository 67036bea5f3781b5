#pragma once
// One audio frame per step: flow LM step, flow decoder with seeded Gaussian noise, Mimi decoder;
// the frame loop every chunk runner executes, its end-of-speech rule and completion check.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "tts/pockettts/PocketTtsKVCache.hpp"
#include "tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "tts/pockettts/SeededRNG.hpp"

namespace vocalith::PocketTtsSynthesizer {

struct AudioFrame {
    std::vector<float> samples;  // 1920 samples at 24 kHz
    int frameIndex = 0;          // step within the chunk, from 0
    int chunkIndex = 0;
    int chunkCount = 0;
    std::optional<int> utteranceIndex;  // set by sessions only
};

struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // WAV file bytes
    std::vector<float> samples;
    int frameCount = 0;
    std::optional<int> eosStep;
};

MLMultiArrayPtr createBosEmbedding(const std::vector<float>& bosEmbedding);
MLMultiArrayPtr createNaNSequence();
MLMultiArrayPtr createSequenceFromLatent(const std::vector<float>& latent);
// A new [1, dim] array holding the first dim Float32 values of `array`.
MLMultiArrayPtr reshapeToFlat(const MLMultiArrayPtr& array, std::int64_t dim);

// 32 Gaussian values of standard deviation sqrt(temperature).
std::vector<float> gaussianNoise(SeededRNG& rng, float temperature);

struct FlowLMStepResult {
    MLMultiArrayPtr transformerOut;
    float eosLogit = 0.0f;
};
FlowLMStepResult runFlowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb, KVCacheState& state,
                               const MLModel& model, const PocketTtsLayerKeys& layerKeys);
std::vector<float> flowDecode(const MLMultiArrayPtr& transformerOut, float temperature,
                              const MLModel& model, SeededRNG& rng);

void validateGenerationCompleted(std::int64_t generatedFrameLimit, std::int64_t cachePosition,
                                 std::optional<std::int64_t> eosStep, std::int64_t framesAfterEos);

// The frame loop, shared by both execution paths. `step` runs the model(s) of one step and returns
// the end-of-speech logit; `latent` finishes that step (IO path: the flow decoder) and is not called
// for a discarded step; `decode` turns a latent into samples; `deliver` receives each frame with
// its step as frameIndex; `advance` makes the latent the next step's input.
struct FrameLoopHooks {
    std::function<float(std::int64_t step)> step;
    std::function<std::vector<float>()> latent;
    std::function<std::vector<float>(const std::vector<float>& latent)> decode;
    std::function<void(AudioFrame frame)> deliver;
    std::function<void(const std::vector<float>& latent)> advance;
    std::function<void(std::int64_t eosStep)> onEos;  // optional
};

struct FrameLoopOutcome {
    std::int64_t maxFrames = 0;
    std::int64_t framesDelivered = 0;
    std::optional<std::int64_t> eosStep;
    bool cancelled = false;
};

// maxFrames = min(max(0, 512 - cachePosition), estimateMaxFrames(chunkText)); frames are kept
// until step eosStep + framesAfterEos + 2. Runs the completion check unless cancelled.
FrameLoopOutcome runFrameLoop(std::int64_t cachePosition, const std::string& chunkText, std::int64_t framesAfterEos,
                              const FrameLoopHooks& hooks, std::stop_token stop = {});

// The IO path's loop for one prefilled chunk: flow LM step, flow decoder, Mimi decoder. The
// runner fills the chunk fields of each frame in `deliver` and may log the end of speech in `onEos`.
struct IoFrameModels {
    const MLModel& flowLMStep;
    const PocketTtsLayerKeys& flowLMKeys;
    const MLModel& flowDecoder;
    const MLModel& mimiDecoder;
    const PocketTtsMimiKeys& mimiKeys;
};
FrameLoopOutcome generateIoChunkFrames(KVCacheState& state, const std::vector<float>& bosEmbedding,
                                       const std::string& chunkText, std::int64_t framesAfterEos, float temperature,
                                       const IoFrameModels& models, MimiState& mimiState, SeededRNG& rng,
                                       const std::function<void(AudioFrame)>& deliver, std::stop_token stop = {},
                                       const std::function<void(std::int64_t eosStep)>& onEos = {});

}  // namespace vocalith::PocketTtsSynthesizer
