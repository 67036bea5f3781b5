// Streaming overhead of the end-of-utterance recognizer per chunk, with the tiny stand-in models:
// the whole chunk loop (mel front end, array set-up, cache hand-over, token bookkeeping,
// debounce, callbacks) minus the model predictions alone on the same windows. Also the voice
// activity step per 4096-sample window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/AudioMelSpectrogram.hpp"
#include "streaming/RnntDecoder.hpp"
#include "streaming/StreamingEouAsrManager.hpp"
#include "vad/VadManager.hpp"

using namespace vocalith;
namespace cm = platform::coreml;
namespace fs = std::filesystem;

namespace {

fs::path modelsDir() {
#ifdef TAVRO_TEST_MODELS_DIR
    return TAVRO_TEST_MODELS_DIR;
#else
    const char* dir = std::getenv("TAVRO_TEST_MODELS_DIR");
    return dir ? dir : "build/testmodels";
#endif
}

fs::path energyFolder(StreamingChunkSize size) {
    return modelsDir() / "eou" / "energy" / "parakeet-eou-streaming" / std::string(modelSubdirectory(size));
}

// The encoder sized like the real one (its cache shapes and about its arithmetic per chunk, below),
// with the energy decoder and joint. 320 ms chunks only.
fs::path sizedFolder() { return modelsDir() / "eou" / "bench" / "parakeet-eou-streaming" / "320ms"; }

std::vector<float> speechLike(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool loud = (i / 16000) % 2 == 0;  // alternate seconds of tone and silence
        v[i] = loud ? 0.4f * static_cast<float>(std::sin(2 * M_PI * 300.0 * static_cast<double>(i) / 16000.0)) : 0.0f;
    }
    return v;
}

std::shared_ptr<platform::avfoundation::AVAudioPCMBuffer> pcm(const std::vector<float>& s, std::size_t at,
                                                              std::size_t n) {
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(n));
    std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(at), n, buffer->floatChannelData()[0]);
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(n));
    return buffer;
}

// The predictions alone for one window: the encoder (inputs built beforehand) and the decoder.
struct ModelsOnly {
    std::shared_ptr<cm::MLModel> encoder;
    std::unique_ptr<RnntDecoder> decoder;
    std::map<std::string, cm::MLMultiArrayPtr> caches;

    explicit ModelsOnly(const fs::path& folder) {
        encoder = cm::MLModel::load(folder / "streaming_encoder.mlmodelc");
        decoder = std::make_unique<RnntDecoder>(cm::MLModel::load(folder / "decoder.mlmodelc"),
                                                cm::MLModel::load(folder / "joint_decision.mlmodelc"));
    }
    void run(const cm::MLMultiArrayPtr& signal, const cm::MLMultiArrayPtr& length, int preCache, int valid) {
        if (caches.empty()) {
            caches["pre_cache"] = cm::MLMultiArray::make({1, 128, preCache}, cm::MLMultiArrayDataType::float32);
            caches["cache_last_channel"] = cm::MLMultiArray::make({17, 1, 70, 512}, cm::MLMultiArrayDataType::float32);
            caches["cache_last_time"] = cm::MLMultiArray::make({17, 1, 512, 8}, cm::MLMultiArrayDataType::float32);
            caches["cache_last_channel_len"] = cm::MLMultiArray::make({1}, cm::MLMultiArrayDataType::int32);
        }
        auto inputs = caches;
        inputs["audio_signal"] = signal;
        inputs["audio_length"] = length;
        auto out = encoder->prediction(cm::MLDictionaryFeatureProvider(inputs));
        caches["pre_cache"] = out->multiArrayValue("new_pre_cache");
        caches["cache_last_channel"] = out->multiArrayValue("new_cache_last_channel");
        caches["cache_last_time"] = out->multiArrayValue("new_cache_last_time");
        caches["cache_last_channel_len"] = out->multiArrayValue("new_cache_last_channel_len");
        benchmark::DoNotOptimize(decoder->decodeWithEOU(*out->multiArrayValue("encoded_output"), 0, 0, valid));
    }
};

// Each window's encoder inputs (log-mel signal and its length), made before any timing starts.
std::vector<std::pair<cm::MLMultiArrayPtr, cm::MLMultiArrayPtr>> encoderInputs(const std::vector<float>& audio,
                                                                               std::size_t chunks, int window, int shift) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    std::vector<std::pair<cm::MLMultiArrayPtr, cm::MLMultiArrayPtr>> inputs;
    for (std::size_t c = 0; c < chunks; ++c) {
        auto f = mel.computeFlat(std::span<const float>(audio.data() + c * static_cast<std::size_t>(shift),
                                                        static_cast<std::size_t>(window)));
        auto signal = cm::MLMultiArray::make({1, 128, f.numFrames}, cm::MLMultiArrayDataType::float32);
        signal->assignFromDense(f.mel.data());
        auto length = cm::MLMultiArray::make({1}, cm::MLMultiArrayDataType::int32);
        length->mutableData<std::int32_t>()[0] = f.melLength;
        inputs.emplace_back(signal, length);
    }
    return inputs;
}

void BM_EouStreamingOverheadPerChunk(benchmark::State& state) {
    const auto size = allStreamingChunkSizes[static_cast<std::size_t>(state.range(0))];
    const auto audio = speechLike(16000 * 8);
    const std::size_t piece = 320;  // 20 ms buffers, as a microphone delivers them
    const int window = chunkSamples(size);
    const int shift = shiftSamples(size);
    const auto chunks = static_cast<std::size_t>((static_cast<int>(audio.size()) - window) / shift + 1);

    // Prepared outside the timed part of the models-only run.
    const auto inputs = encoderInputs(audio, chunks, window, shift);
    std::vector<std::shared_ptr<platform::avfoundation::AVAudioPCMBuffer>> buffers;
    for (std::size_t at = 0; at + piece <= audio.size(); at += piece) buffers.push_back(pcm(audio, at, piece));

    StreamingEouAsrManager manager({}, size);
    manager.loadModels(energyFolder(size));
    std::size_t partials = 0;
    manager.setPartialCallback([&](const std::string&) { ++partials; });
    ModelsOnly models(energyFolder(size));

    double wholeSeconds = 0, modelSeconds = 0;
    for (auto _ : state) {
        manager.reset();
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& b : buffers) manager.process(*b);
        auto t1 = std::chrono::steady_clock::now();
        models.caches.clear();
        models.decoder->resetState();
        for (const auto& [signal, length] : inputs) models.run(signal, length, preCacheSize(size), validOutputLen(size));
        auto t2 = std::chrono::steady_clock::now();
        wholeSeconds += std::chrono::duration<double>(t1 - t0).count();
        modelSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double perChunk = static_cast<double>(state.iterations()) * static_cast<double>(chunks);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["whole_us_per_chunk"] = wholeSeconds / perChunk * 1e6;
    state.counters["models_us_per_chunk"] = modelSeconds / perChunk * 1e6;
    state.counters["overhead_us_per_chunk"] = (wholeSeconds - modelSeconds) / perChunk * 1e6;
    benchmark::DoNotOptimize(partials);
    state.SetLabel(std::string(caseName(size)));
}
BENCHMARK(BM_EouStreamingOverheadPerChunk)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The recognizer's checks on a chunk's outputs, call for call as it makes them (the four caches
// that go back into the encoder, the encoded frames, and at every decoding step the prediction
// network's output and states and the joint's token), timed against the model calls that made
// those outputs: the encoder, then per frame the prediction and joint networks, at most two
// symbols a frame. Step inputs are filled outside both timers.
void checksAgainstModels(benchmark::State& state, StreamingChunkSize size, const fs::path& folder, int audioSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto encoder = cm::MLModel::load(folder / "streaming_encoder.mlmodelc");
    const auto decoder = cm::MLModel::load(folder / "decoder.mlmodelc");
    const auto joint = cm::MLModel::load(folder / "joint_decision.mlmodelc");
    const auto audio = speechLike(static_cast<std::size_t>(16000 * audioSeconds));
    const int window = chunkSamples(size), shift = shiftSamples(size), valid = validOutputLen(size);
    const auto chunks = static_cast<std::size_t>((static_cast<int>(audio.size()) - window) / shift + 1);
    const auto inputs = encoderInputs(audio, chunks, window, shift);
    const std::pair<const char*, const char*> cacheNames[] = {{"pre_cache", "new_pre_cache"},
                                                             {"cache_last_channel", "new_cache_last_channel"},
                                                             {"cache_last_time", "new_cache_last_time"},
                                                             {"cache_last_channel_len", "new_cache_last_channel_len"}};
    std::vector<cm::OutputName> cacheOutputs;
    for (const auto& [in, out] : cacheNames) cacheOutputs.emplace_back("EOU encoder", out);
    const cm::OutputName encodedName("EOU encoder", "encoded_output"), rnntEncoded("RNNT encoder", "encoder");
    const cm::OutputName decoderName("RNNT decoder", "decoder_output"), hName("RNNT decoder", "h_out"),
        cName("RNNT decoder", "c_out"), tokenName("RNNT joint", "token_id");

    double modelSeconds = 0, checkSeconds = 0;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    for (auto _ : state) {
        std::map<std::string, cm::MLMultiArrayPtr> caches{
            {"pre_cache", cm::MLMultiArray::make({1, 128, preCacheSize(size)}, cm::MLMultiArrayDataType::float32)},
            {"cache_last_channel", cm::MLMultiArray::make({17, 1, 70, 512}, cm::MLMultiArrayDataType::float32)},
            {"cache_last_time", cm::MLMultiArray::make({17, 1, 512, 8}, cm::MLMultiArrayDataType::float32)},
            {"cache_last_channel_len", cm::MLMultiArray::make({1}, cm::MLMultiArrayDataType::int32)}};
        auto h = RnntDecoder::makeZeroState(1, 640), c = RnntDecoder::makeZeroState(1, 640);
        std::int32_t last = RnntDecoder::blankId;
        auto targets = cm::MLMultiArray::make({1, 1}, cm::MLMultiArrayDataType::int32);
        auto targetLength = cm::MLMultiArray::make({1}, cm::MLMultiArrayDataType::int32);
        targetLength->mutableData<std::int32_t>()[0] = 1;
        cm::MLMultiArrayPtr encoderStep;
        auto decoderStep = cm::MLMultiArray::make({1, 640, 1}, cm::MLMultiArrayDataType::float32);
        for (const auto& [signal, length] : inputs) {
            auto in = caches;
            in["audio_signal"] = signal;
            in["audio_length"] = length;
            const cm::MLDictionaryFeatureProvider encoderInput(in);
            auto t0 = Clock::now();
            auto out = encoder->prediction(encoderInput);
            auto t1 = Clock::now();
            for (std::size_t k = 0; k < 4; ++k) {
                auto& slot = caches[cacheNames[k].first];
                auto next = out->multiArrayValue(cacheNames[k].second);
                cm::ModelOutput(next, cacheOutputs[k]).requireLike(*slot);
                slot = next;
            }
            const auto encodedArray = out->multiArrayValue("encoded_output");
            cm::ModelOutput(encodedArray, encodedName).require({1, cm::anyDim, cm::atLeast(valid)});
            const auto encoded =
                cm::ModelOutput(*encodedArray, rnntEncoded).values<float>({1, cm::anyDim, cm::atLeast(valid)}, cm::Finite::required);
            auto t2 = Clock::now();
            modelSeconds += seconds(t0, t1);
            checkSeconds += seconds(t1, t2);
            if (!encoderStep) {
                encoderStep = cm::MLMultiArray::make({1, encoded.dim(1), 1}, cm::MLMultiArrayDataType::float32);
            }
            for (int t = 0; t < valid; ++t) {
                encoded.copyLine({0, 0, t}, 1, encoded.dim(1), encoderStep->mutableData<float>());
                for (int symbol = 0; symbol < RnntDecoder::maxSymbolsPerStep; ++symbol) {
                    targets->mutableData<std::int32_t>()[0] = last;
                    const cm::MLDictionaryFeatureProvider decoderInput(std::map<std::string, cm::MLMultiArrayPtr>{
                        {"targets", targets}, {"target_length", targetLength}, {"h_in", h}, {"c_in", c}});
                    t0 = Clock::now();
                    auto d = decoder->prediction(decoderInput);
                    t1 = Clock::now();
                    const auto projection = cm::ModelOutput(d->multiArrayValue("decoder"), decoderName)
                                                .values<float>({1, cm::anyDim, cm::anyDim}, cm::Finite::required);
                    t2 = Clock::now();
                    projection.copyLine({0, 0, projection.dim(2) - 1}, 1, projection.dim(1), decoderStep->mutableData<float>());
                    const cm::MLDictionaryFeatureProvider jointInput(
                        std::map<std::string, cm::MLMultiArrayPtr>{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
                    const auto t3 = Clock::now();
                    auto j = joint->prediction(jointInput);
                    const auto t4 = Clock::now();
                    const cm::ModelOutput token(j->multiArrayValue("token_id"), tokenName);
                    const auto id = token.checkedCount(token.number(), RnntDecoder::blankId, "token_id");
                    auto nextH = d->multiArrayValue("h_out"), nextC = d->multiArrayValue("c_out");
                    cm::ModelOutput(nextH, hName).requireLike(*h);
                    cm::ModelOutput(nextC, cName).requireLike(*c);
                    const auto t5 = Clock::now();
                    modelSeconds += seconds(t0, t1) + seconds(t3, t4);
                    checkSeconds += seconds(t1, t2) + seconds(t4, t5);
                    if (id == RnntDecoder::blankId || id == RnntDecoder::eouId) break;
                    last = static_cast<std::int32_t>(id);
                    h = nextH;
                    c = nextC;
                }
            }
        }
    }
    const double perChunk = static_cast<double>(state.iterations()) * static_cast<double>(chunks);
    state.counters["models_us_per_chunk"] = modelSeconds / perChunk * 1e6;
    state.counters["checks_us_per_chunk"] = checkSeconds / perChunk * 1e6;
    state.counters["checks_share"] = checkSeconds / modelSeconds;
    state.SetLabel(std::string(caseName(size)));
}

// Against the tiny stand-ins, whose encoder adds about one number per cache value.
void BM_EouChecksAgainstModels(benchmark::State& state) {
    const auto size = allStreamingChunkSizes[static_cast<std::size_t>(state.range(0))];
    checksAgainstModels(state, size, energyFolder(size), 8);
}
BENCHMARK(BM_EouChecksAgainstModels)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Against an encoder sized like the real one: the share a real chunk pays. The real encoder is a
// 17-layer conformer of width 512 (feed-forward 2048, 70 frames of left context, about 105 M
// weights); a 320 ms chunk brings 9 new frames after 8x subsampling, and every weight works once
// per new frame, the key, value and position projections once per context frame (70 + 9): about
// 112 M multiply-adds per layer, 1.9 G per chunk. The stand-in does those multiply-adds with one
// shared 512 x 512 weight that stays in the processor's caches, so its chunk is faster than the
// real one and the share measured here an upper bound (tools/testmodels/bench_streaming_eou.py).
// Four seconds of audio (12 chunks) keep one run near half a second.
void BM_EouChecksAgainstSizedModels(benchmark::State& state) {
    checksAgainstModels(state, StreamingChunkSize::ms320, sizedFolder(), 4);
}
BENCHMARK(BM_EouChecksAgainstSizedModels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_VadStreamingStep(benchmark::State& state) {
    VadManager vad(VadConfig{}, cm::MLModel::load(modelsDir() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc"));
    const auto audio = speechLike(4096 * 64);
    auto stream = vad.makeStreamState();
    std::size_t at = 0;
    for (auto _ : state) {
        auto r = vad.processStreamingChunk(std::span<const float>(audio.data() + at, 4096), stream);
        stream = r.state;
        at = (at + 4096) % audio.size();
        benchmark::DoNotOptimize(r.event);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VadStreamingStep)->Unit(benchmark::kMicrosecond);

}  // namespace
