// A chunk's steps, in order: the energy gate, the mel and encoder (or what the look-ahead computed
// for it), the checks of what the encoder gave, and the token search, on the speculative path
// where its models are loaded and the token loop elsewhere.
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLState.hpp"
#include "nemotron/NemotronMultilingualChunkChecks.hpp"
#include "nemotron/NemotronMultilingualSpeculativeDecode.hpp"
#include "nemotron/NemotronMultilingualTokenLoop.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::MLPredictionOptions;
using H = NemotronTensorHelpers;
using Inputs = std::map<std::string, MLMultiArrayPtr>;

namespace {

std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

std::optional<NemotronMultilingualChunkProcessor::StageResult>
NemotronMultilingualChunkProcessor::runPrepAndEncoderPure(
    std::span<const float> samples, const MLMultiArrayPtr& melCacheForPrepend, const MLMultiArrayPtr& cacheChannel,
    const MLMultiArrayPtr& cacheTime, const MLMultiArrayPtr& cacheLen, std::int32_t promptId,
    std::int64_t totalMelFrames, std::int64_t preEncodeCache, const NemotronMelExtractor& melExtractor,
    const MLModel& encoder, float vadRmsThreshold) {
    if (NemotronMultilingualEnergyGate::quietUnder(vadRmsThreshold, samples)) return std::nullopt;
    auto chunkMel = melExtractor.melSpectrogram(samples);
    auto window = H::prependMelCache(melCacheForPrepend, chunkMel, totalMelFrames, preEncodeCache);
    auto out = encoder.prediction(MLDictionaryFeatureProvider(Inputs{{"mel", window},
                                                                     {"mel_length", H::int32Array(totalMelFrames, {1})},
                                                                     {"cache_channel", cacheChannel},
                                                                     {"cache_time", cacheTime},
                                                                     {"cache_len", cacheLen},
                                                                     {"prompt_id", H::int32Array(promptId, {1})}}),
                                  MLPredictionOptions{});
    StageResult stage;
    stage.encoded = out->multiArrayValue("encoded");
    const auto caches =
        H::fedBackCaches(*out, {cacheChannel, cacheTime, cacheLen}, H::cacheFrames(cacheChannel->shape()));
    stage.cacheChannel = caches.channel;
    stage.cacheTime = caches.time;
    stage.cacheLen = caches.len;
    if (!stage.encoded) return std::nullopt;
    stage.encoderProj = out->multiArrayValue("encoder_proj");
    stage.newMelCache = H::extractMelCache(chunkMel, preEncodeCache);
    return stage;
}

namespace {

struct EncoderArrays {
    MLMultiArrayPtr encoded, encoderProj;
};

// The chunk's mel and encoder: the look-ahead's result when one is waiting, else run here, the
// caches and mel cache moving on with it.
EncoderArrays encodeChunk(NemotronMultilingualStreamState& stream, std::span<const float> chunk) {
    auto& models = stream.models;
    auto& decode = stream.decode;
    const auto& config = stream.config;
    const std::uint64_t prepStart = nowNanos();
    if (decode.prefetchedEncoded) {
        EncoderArrays arrays{std::move(decode.prefetchedEncoded), std::move(decode.prefetchedEncoderProj)};
        decode.prefetchedEncoded.reset();
        decode.prefetchedEncoderProj.reset();
        decode.prefetchedMel.reset();
        stream.counters.prepNanos += nowNanos() - prepStart;
        return arrays;
    }
    auto chunkMel = models.melExtractor->melSpectrogram(chunk);
    const std::uint64_t encStart = nowNanos();
    stream.counters.prepNanos += encStart - prepStart;
    auto window = H::prependMelCache(decode.melCache, chunkMel, config.totalMelFrames, config.preEncodeCache);
    auto melLength = H::int32Array(config.totalMelFrames, {1});
    auto prompt = H::int32Array(stream.currentPromptId, {1});
    const auto options = models.encoderPredictionOptions.value_or(MLPredictionOptions{});
    std::unique_ptr<platform::coreml::MLFeatureProvider> out;
    if (decode.encoderState) {
        out = models.encoder->prediction(
            MLDictionaryFeatureProvider(Inputs{
                {"mel", window}, {"mel_length", melLength}, {"cache_len", decode.cacheLen}, {"prompt_id", prompt}}),
            *decode.encoderState, options);
        decode.cacheLen =
            H::fedBackCaches(*out, {nullptr, nullptr, decode.cacheLen}, H::cacheFrames(config.cacheChannelShape)).len;
    } else {
        out = models.encoder->prediction(MLDictionaryFeatureProvider(Inputs{{"mel", window},
                                                                            {"mel_length", melLength},
                                                                            {"cache_channel", decode.cacheChannel},
                                                                            {"cache_time", decode.cacheTime},
                                                                            {"cache_len", decode.cacheLen},
                                                                            {"prompt_id", prompt}}),
                                         options);
        const auto caches = H::fedBackCaches(*out, {decode.cacheChannel, decode.cacheTime, decode.cacheLen},
                                             H::cacheFrames(config.cacheChannelShape));
        decode.cacheChannel = caches.channel;
        decode.cacheTime = caches.time;
        decode.cacheLen = caches.len;
    }
    EncoderArrays arrays{out->multiArrayValue("encoded"), nullptr};
    if (!arrays.encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    arrays.encoderProj = out->multiArrayValue("encoder_proj");
    stream.counters.encNanos += nowNanos() - encStart;
    decode.melCache = H::extractMelCache(chunkMel, config.preEncodeCache);
    return arrays;
}

// The next chunk's mel and encoder, started beside this chunk's decoding on what stands now; none
// when there is no next chunk or the look-ahead cannot run.
std::future<std::optional<NemotronMultilingualChunkProcessor::StageResult>> startLookAhead(
    const NemotronMultilingualStreamState& stream, std::optional<std::span<const float>> nextChunk,
    float vadRmsThreshold) {
    const auto& models = stream.models;
    const auto& decode = stream.decode;
    if (!nextChunk || std::getenv("VOCALITH_DISABLE_TRIPLE_STAGE") != nullptr || decode.encoderState ||
        !models.prefetchMelExtractor) {
        return {};
    }
    return std::async(std::launch::async,
                      [samples = *nextChunk, melCache = decode.melCache, channel = decode.cacheChannel,
                       time = decode.cacheTime, len = decode.cacheLen, extractor = *models.prefetchMelExtractor,
                       encoder = models.encoder, prompt = stream.currentPromptId, total = stream.config.totalMelFrames,
                       pre = stream.config.preEncodeCache, threshold = vadRmsThreshold] {
                          return NemotronMultilingualChunkProcessor::runPrepAndEncoderPure(
                              samples, melCache, channel, time, len, prompt, total, pre, extractor, *encoder,
                              threshold);
                      });
}

// What the look-ahead computed becomes the stream's state, to be taken by the next chunk.
void takeLookAhead(NemotronMultilingualDecodeState& decode,
                   std::future<std::optional<NemotronMultilingualChunkProcessor::StageResult>>& prefetch) {
    if (!prefetch.valid()) return;
    if (auto stage = prefetch.get()) {
        decode.prefetchedEncoded = stage->encoded;
        decode.prefetchedEncoderProj = stage->encoderProj;
        decode.cacheChannel = stage->cacheChannel;
        decode.cacheTime = stage->cacheTime;
        decode.cacheLen = stage->cacheLen;
        decode.melCache = stage->newMelCache;
    }
}

}  // namespace

void NemotronMultilingualChunkProcessor::processChunk(StreamingNemotronMultilingualAsrManager& manager,
                                                      std::span<const float> chunk,
                                                      std::optional<std::span<const float>> nextChunk) {
    auto& stream = manager.state();
    auto& models = stream.models;
    auto& decode = stream.decode;
    NemotronMultilingualChunkChecks::requireReady(stream);
    NemotronDecoderPosition position{decode.lastToken, decode.hState, decode.cState};
    stream.counters.chunkCount += 1;
    if (gate_.skipsQuietChunk(stream, chunk)) return;

    const EncoderArrays arrays = encodeChunk(stream, chunk);
    const bool speculative = NemotronMultilingualSpeculativeDecode::applies(models, arrays.encoderProj != nullptr);
    const auto checked = NemotronMultilingualChunkChecks::encoderFrames(
        stream.config, arrays.encoded, arrays.encoderProj, speculative || models.decoderJointNoEncProj);

    // Every exit waits for the look-ahead; on failure its result is dropped with the future.
    auto prefetch = startLookAhead(stream, nextChunk, gate_.vadRmsThreshold);

    const std::uint64_t decStart = nowNanos();
    std::vector<int> newTokens;
    NemotronMultilingualTokenLoop loop(stream, position, newTokens);
    if (speculative) {
        NemotronMultilingualSpeculativeDecode(stream, loop).run(checked.encoded, *checked.projection, checked.frames);
    } else {
        loop.decodeFrames(checked.encoded, checked.projection ? &*checked.projection : nullptr, checked.frames);
    }
    stream.counters.decNanos += nowNanos() - decStart;
    decode.lastToken = position.token;
    decode.hState = position.h;
    decode.cState = position.c;
    if (!newTokens.empty() && stream.partialCallback) stream.partialCallback(decode.text(models.tokenizer));

    takeLookAhead(decode, prefetch);
    decode.absoluteFrameBase += checked.frames;
    decode.processedChunks += 1;
}

}  // namespace vocalith
