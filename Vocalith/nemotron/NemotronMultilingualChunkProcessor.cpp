#include "nemotron/NemotronMultilingualChunkProcessor.hpp"

#include "coreml/ModelOutput.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLState.hpp"
#include "nemotron/NemotronDecoderStep.hpp"
#include "nemotron/NemotronModelCheck.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::MLPredictionOptions;
using platform::coreml::atLeast;
using platform::coreml::ModelOutput;
using platform::coreml::ModelOutputError;
using platform::coreml::OutputName;
using H = NemotronTensorHelpers;
using Values = NemotronTensorHelpers::Values;
using Inputs = std::map<std::string, MLMultiArrayPtr>;

namespace {

constexpr int kMaxSymbolsPerFrame = 10;
// Values a frame of "encoder_proj" holds, as the fused and batched joints take them.
constexpr std::int64_t kProjWidth = 640;

std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

MLMultiArrayPtr int32Array(std::int64_t value, platform::coreml::Shape shape) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    a->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return a;
}

bool envPresent(const char* name) { return std::getenv(name) != nullptr; }

bool speculationAllowed() {
    const char* raw = std::getenv("VOCALITH_ENABLE_SMART_SPECULATIVE");
    if (!raw) return true;
    std::string v(raw);
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(v == "0" || v == "false" || v == "no");
}

std::unique_ptr<platform::coreml::MLFeatureProvider> predict(const MLModel& model, const Inputs& inputs,
                                                              const std::optional<MLPredictionOptions>& options) {
    return model.prediction(MLDictionaryFeatureProvider(inputs), options.value_or(MLPredictionOptions{}));
}

// The greedy choice on one step's logits: exactly the vocabulary and the blank, so the choice is a
// token id; read as contiguous 32-bit floats (converted when the model gave another type or layout).
std::int64_t chooseToken(NemotronMultilingualStreamState& stream, const MLMultiArrayPtr& logits, const OutputName& name) {
    try {
        const ModelOutput output(logits, name);
        const std::int64_t scores = stream.config.vocabSize + 1;
        if (output.array().count() != scores) {
            throw output.refusal(std::to_string(scores) + " scores (the vocabulary and the blank)");
        }
        // NaN wins no comparison: non-finite logits would choose a token without a word of warning.
        const auto values = output.values<float>(platform::coreml::Finite::required);
        std::vector<float> scratch;
        return StreamingNemotronMultilingualAsrManager::selectToken(stream, H::rowMajor(values, scratch));
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

// A prompt id picks one of the encoder's prompts; a caller may have set any.
void requirePrompt(const NemotronMultilingualStreamState& stream) {
    if (stream.currentPromptId < 0 || stream.currentPromptId >= stream.config.numPrompts) {
        throw ASRError::processingFailed("Prompt id " + std::to_string(stream.currentPromptId) + " is outside the " +
                                         std::to_string(stream.config.numPrompts) + " prompts of the model");
    }
}

}  // namespace

NemotronMultilingualChunkProcessor::Gate NemotronMultilingualChunkProcessor::Gate::fromEnvironment() {
    return {StreamingNemotronMultilingualAsrManager::vadRmsThreshold(),
            StreamingNemotronMultilingualAsrManager::vadHangoverChunks(),
            StreamingNemotronMultilingualAsrManager::rescueRmsThreshold()};
}

float NemotronMultilingualChunkProcessor::rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    for (float v : samples) sum += double(v) * double(v);
    return static_cast<float>(std::sqrt(sum / double(samples.size())));
}

std::optional<NemotronMultilingualChunkProcessor::StageResult> NemotronMultilingualChunkProcessor::runPrepAndEncoderPure(
    std::span<const float> samples, const MLMultiArrayPtr& melCacheForPrepend, const MLMultiArrayPtr& cacheChannel,
    const MLMultiArrayPtr& cacheTime, const MLMultiArrayPtr& cacheLen, std::int32_t promptId, std::int64_t totalMelFrames,
    std::int64_t preEncodeCache, const NemotronMelExtractor& melExtractor, const MLModel& encoder, float vadRmsThreshold) {
    if (vadRmsThreshold > 0 && (samples.empty() || rms(samples) < vadRmsThreshold)) return std::nullopt;
    auto chunkMel = melExtractor.melSpectrogram(samples);
    auto window = H::prependMelCache(melCacheForPrepend, chunkMel, totalMelFrames, preEncodeCache);
    auto out = predict(encoder,
                       {{"mel", window},
                        {"mel_length", int32Array(totalMelFrames, {1})},
                        {"cache_channel", cacheChannel},
                        {"cache_time", cacheTime},
                        {"cache_len", cacheLen},
                        {"prompt_id", int32Array(promptId, {1})}},
                       std::nullopt);
    StageResult stage;
    stage.encoded = out->multiArrayValue("encoded");
    const auto caches = H::fedBackCaches(*out, {cacheChannel, cacheTime, cacheLen}, H::cacheFrames(cacheChannel->shape()));
    stage.cacheChannel = caches.channel;
    stage.cacheTime = caches.time;
    stage.cacheLen = caches.len;
    if (!stage.encoded) return std::nullopt;
    stage.encoderProj = out->multiArrayValue("encoder_proj");
    stage.newMelCache = H::extractMelCache(chunkMel, preEncodeCache);
    return stage;
}

namespace {

// The energy gate: whether the chunk is skipped as quiet (after the hangover), counted and with
// the stream's time moved past it.
bool skipQuietChunk(NemotronMultilingualStreamState& stream, const NemotronMultilingualChunkProcessor::Gate& gate,
                    std::span<const float> chunk) {
    if (gate.vadRmsThreshold <= 0) return false;
    auto& decode = stream.decode;
    const bool quiet = chunk.empty() || NemotronMultilingualChunkProcessor::rms(chunk) < gate.vadRmsThreshold;
    if (!quiet) {
        decode.vadConsecutiveLowChunks = 0;
        return false;
    }
    decode.vadConsecutiveLowChunks += 1;
    if (decode.vadConsecutiveLowChunks < gate.vadHangoverChunks) return false;
    stream.counters.vadSkipCount += 1;
    decode.absoluteFrameBase += static_cast<std::int64_t>(chunk.size()) / ASRConstants::samplesPerEncoderFrame;
    return true;
}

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
    auto melLength = int32Array(config.totalMelFrames, {1});
    auto prompt = int32Array(stream.currentPromptId, {1});
    const auto options = models.encoderPredictionOptions.value_or(MLPredictionOptions{});
    std::unique_ptr<platform::coreml::MLFeatureProvider> out;
    if (decode.encoderState) {
        out = models.encoder->prediction(
            MLDictionaryFeatureProvider(Inputs{{"mel", window}, {"mel_length", melLength}, {"cache_len", decode.cacheLen},
                                               {"prompt_id", prompt}}),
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
    if (!nextChunk || envPresent("VOCALITH_DISABLE_TRIPLE_STAGE") || decode.encoderState || !models.prefetchMelExtractor) {
        return {};
    }
    return std::async(std::launch::async,
                      [samples = *nextChunk, melCache = decode.melCache, channel = decode.cacheChannel,
                       time = decode.cacheTime, len = decode.cacheLen, extractor = *models.prefetchMelExtractor,
                       encoder = models.encoder, prompt = stream.currentPromptId, total = stream.config.totalMelFrames,
                       pre = stream.config.preEncodeCache, threshold = vadRmsThreshold] {
                          return NemotronMultilingualChunkProcessor::runPrepAndEncoderPure(
                              samples, melCache, channel, time, len, prompt, total, pre, extractor, *encoder, threshold);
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
    const auto& config = stream.config;
    if (!models.melExtractor || !models.encoder || !decode.cacheChannel || !decode.cacheTime || !decode.cacheLen ||
        !decode.hState || !decode.cState || !models.tokenizer) {
        throw ASRError::notInitialized();
    }
    requirePrompt(stream);
    std::int32_t currentToken = decode.lastToken;
    MLMultiArrayPtr currentH = decode.hState, currentC = decode.cState;
    stream.counters.chunkCount += 1;
    if (skipQuietChunk(stream, gate_, chunk)) return;

    const EncoderArrays arrays = encodeChunk(stream, chunk);
    static const OutputName encodedName("Nemotron encoder", "encoded");
    static const OutputName projName("Nemotron encoder", "encoder_proj");
    NemotronModelCheck::requireChunkFrames(*arrays.encoded, config.chunkMelFrames, config.encoderFramesPerChunk());
    const Values frameValues =
        H::checkedFloats(arrays.encoded, encodedName, {1, config.encoderDim, platform::coreml::anyOrEmpty});
    const std::int64_t frames = frameValues.dim(2);
    const bool speculative = speculationAllowed() && models.jointNoEncProjBatched && models.decoder && arrays.encoderProj;
    // The projection is read only by the paths that take it, and then for every frame.
    std::optional<Values> projValues;
    if (arrays.encoderProj && (speculative || models.decoderJointNoEncProj)) {
        projValues = H::checkedFloats(arrays.encoderProj, projName, {1, atLeast(frames), kProjWidth});
    }

    // Every exit waits for the look-ahead; on failure its result is dropped with the future.
    auto prefetch = startLookAhead(stream, nextChunk, gate_.vadRmsThreshold);

    const std::uint64_t decStart = nowNanos();
    std::vector<int> newTokens;
    if (speculative) {
        runSpeculativeBlankDecode(stream, frameValues, *projValues, frames, currentToken, currentH, currentC, newTokens);
    } else {
        decodeFrames(stream, frameValues, projValues ? &*projValues : nullptr, frames, currentToken, currentH, currentC,
                     newTokens);
    }
    stream.counters.decNanos += nowNanos() - decStart;
    decode.lastToken = currentToken;
    decode.hState = currentH;
    decode.cState = currentC;
    if (!newTokens.empty() && stream.partialCallback) stream.partialCallback(decode.text(models.tokenizer));

    takeLookAhead(decode, prefetch);
    decode.absoluteFrameBase += frames;
    decode.processedChunks += 1;
}

void NemotronMultilingualChunkProcessor::emit(NemotronMultilingualStreamState& stream, int token,
                                              std::int64_t frameInChunk) {
    auto& decode = stream.decode;
    decode.accumulatedTokenIds.push_back(token);
    if (stream.vocabularyBias) stream.vocabularyBias->observe(token);
    if (stream.config.langTagTokenIds.count(token)) {
        if (!decode.firstDetectedLanguage) {
            // The tag's piece as the decoder reports it, without its brackets.
            const auto decoded = stream.models.tokenizer->decode({token});
            std::optional<std::string> piece;
            if (decoded.detectedLanguage) piece = "<" + *decoded.detectedLanguage + ">";
            else if (!decoded.text.empty()) piece = decoded.text;
            if (piece) decode.firstDetectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
        return;
    }
    const double start =
        static_cast<double>(decode.absoluteFrameBase + frameInChunk) * ASRConstants::secondsPerEncoderFrame;
    decode.accumulatedTokenTimings.emplace_back(stream.models.tokenizer->rawToken(token).value_or(std::string()), token,
                                                start, start + ASRConstants::secondsPerEncoderFrame, 1.0f);
}

namespace {

struct FrameSteps {
    MLMultiArrayPtr step, projStep;
};

FrameSteps frameSteps(const NemotronMultilingualModels& models, const Values& encoded, const Values* encoderProj,
                      std::int64_t frame) {
    FrameSteps steps;
    if (models.encoderStepBuf) {
        H::fillEncoderStep(*models.encoderStepBuf, encoded, frame);
        steps.step = models.encoderStepBuf;
    } else {
        steps.step = H::extractEncoderStep(encoded, frame);
    }
    if (encoderProj && models.decoderJointNoEncProj) {
        if (models.encoderProjStepBuf) {
            H::fillEncoderProjStep(*models.encoderProjStepBuf, *encoderProj, frame);
            steps.projStep = models.encoderProjStepBuf;
        } else {
            steps.projStep = H::extractEncoderProjStep(*encoderProj, frame);
        }
    }
    return steps;
}

}  // namespace

namespace {

Inputs with(const Inputs& state, const char* name, const MLMultiArrayPtr& value) {
    Inputs in = state;
    in.emplace(name, value);
    return in;
}

// The greedy choice on a logits step.
NemotronMultilingualChunkProcessor::Step chosen(NemotronMultilingualStreamState& stream,
                                                const NemotronDecoderStep& result) {
    return {chooseToken(stream, result.logits, *result.logitsName), result.h, result.c, result.hName, result.cName};
}

// The fused model that takes the encoder's projection of the frame.
NemotronMultilingualChunkProcessor::Step noEncProjStep(NemotronMultilingualStreamState& stream, const Inputs& inputs,
                                                       bool drain) {
    static const auto names = NemotronDecoderStep::FusedNames::of("Nemotron decoder_joint_noencproj", "logits");
    const auto& models = stream.models;
    return chosen(stream, NemotronDecoderStep::fused(
                              *models.decoderJointNoEncProj, inputs,
                              models.decoderJointNoEncProjPredictionOptions.value_or(MLPredictionOptions{}),
                              drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed", names));
}

// The fused model that gives the chosen token itself.
NemotronMultilingualChunkProcessor::Step argmaxStep(NemotronMultilingualStreamState& stream, const Inputs& inputs,
                                                    bool drain) {
    static const auto names = NemotronDecoderStep::FusedNames::of("Nemotron decoder_joint_argmax", "token_id");
    const auto& models = stream.models;
    const char* failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
    const auto result = NemotronDecoderStep::fused(
        *models.decoderJointArgmax, inputs, models.decoderJointArgmaxPredictionOptions.value_or(MLPredictionOptions{}),
        failure, names);
    if (result.logits->count() < 1) throw ASRError::processingFailed(failure);
    // A token id from the model indexes the vocabulary: finite, whole and at most the blank.
    try {
        const ModelOutput ids(result.logits, names.scores);
        return {ids.checkedIndex(ids.number(0), stream.config.vocabSize + 1, "token id"), result.h, result.c,
                result.hName, result.cName};
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

}  // namespace

NemotronMultilingualChunkProcessor::Step NemotronMultilingualChunkProcessor::decodeStep(
    NemotronMultilingualStreamState& stream, const MLMultiArrayPtr& step, const MLMultiArrayPtr& projStep,
    std::int32_t currentToken, const MLMultiArrayPtr& currentH, const MLMultiArrayPtr& currentC, bool noPrealloc,
    bool drain) {
    const auto& models = stream.models;
    MLMultiArrayPtr token;
    if (models.tokenInputBuf && !noPrealloc) {
        models.tokenInputBuf->mutableData<std::int32_t>()[0] = currentToken;
        token = models.tokenInputBuf;
    } else {
        token = int32Array(currentToken, {1, 1});
    }
    const MLMultiArrayPtr length = models.tokenLenBuf && !noPrealloc ? models.tokenLenBuf : int32Array(1, {1});
    const Inputs state{{"token", token}, {"token_length", length}, {"h_in", currentH}, {"c_in", currentC}};
    // The bias works on logits, which the fused arg-max model does not give: with a vocabulary
    // it comes after every logits path.
    const bool argmaxPath = models.decoderJointArgmax &&
                            (!stream.vocabularyBias || (!models.decoderJoint && !(models.decoder && models.joint)));
    if (models.decoderJointNoEncProj && projStep) {
        return noEncProjStep(stream, with(state, "encoder_proj", projStep), drain);
    }
    if (argmaxPath) return argmaxStep(stream, with(state, "encoder", step), drain);
    if (models.decoderJoint) {
        return chosen(stream, NemotronDecoderStep::fused(*models.decoderJoint, with(state, "encoder", step),
                                                         models.decoderJointPredictionOptions.value_or(MLPredictionOptions{}),
                                                         drain ? "Drain B1 failed" : "Fused decoder_joint failed"));
    }
    if (models.decoder && models.joint) {
        // A drain runs the bare models with default options, as the window's decoder step owns
        // the decoder's stored ones.
        const MLPredictionOptions none;
        return chosen(stream, NemotronDecoderStep::bare(
                                  *models.decoder, *models.joint, state, step, stream.config.decoderHidden,
                                  drain ? none : models.decoderPredictionOptions.value_or(none),
                                  drain ? none : models.jointPredictionOptions.value_or(none),
                                  drain ? "Drain decoder failed" : "Decoder failed",
                                  drain ? "Drain joint failed" : "Joint failed"));
    }
    throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

void NemotronMultilingualChunkProcessor::decodeFrames(NemotronMultilingualStreamState& stream, const Values& encoded,
                                                      const Values* encoderProj, std::int64_t frames,
                                                      std::int32_t& currentToken, MLMultiArrayPtr& currentH,
                                                      MLMultiArrayPtr& currentC, std::vector<int>& newTokens) {
    const std::int64_t blank = stream.config.blankIdx;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const FrameSteps steps = frameSteps(stream.models, encoded, encoderProj, frame);
        const bool noPrealloc = envPresent("VOCALITH_DISABLE_TOKEN_PREALLOC");
        for (int onFrame = 0; onFrame < kMaxSymbolsPerFrame; ++onFrame) {
            const Step result =
                decodeStep(stream, steps.step, steps.projStep, currentToken, currentH, currentC, noPrealloc, false);
            if (result.token == blank) break;
            newTokens.push_back(static_cast<int>(result.token));
            emit(stream, static_cast<int>(result.token), frame);
            currentToken = static_cast<std::int32_t>(result.token);
            currentH = H::fedBackState(result.h, *result.hName, *currentH);
            currentC = H::fedBackState(result.c, *result.cName, *currentC);
        }
    }
}

namespace {

// The greedy choice on one frame's row of the batched scores, with the vocabulary's boosts when
// one is set: the first of equal maxima, the blank when nothing beats the floor.
std::int64_t bestInRow(NemotronMultilingualStreamState& stream, std::span<const float> row, std::int64_t blank) {
    const auto scoreCount = static_cast<std::int64_t>(row.size());
    float best = -3.4028235e38f;
    std::int64_t bestIndex = blank;
    for (std::int64_t index = 0; index < scoreCount; ++index) {
        const float value = row[static_cast<std::size_t>(index)];
        if (value > best) {
            best = value;
            bestIndex = index;
        }
    }
    if (!stream.vocabularyBias) return bestIndex;
    const std::int64_t plain = bestIndex;
    for (const auto& candidate : stream.vocabularyBias->candidates()) {
        if (candidate.tokenId < 0 || candidate.tokenId >= scoreCount) continue;
        const float score = row[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (score > best) {
            best = score;
            bestIndex = candidate.tokenId;
        }
    }
    if (bestIndex != plain) {
        StreamingNemotronMultilingualAsrManager::traceBiasFlip(stream, plain, bestIndex,
                                                               row[static_cast<std::size_t>(plain)],
                                                               row[static_cast<std::size_t>(bestIndex)]);
    }
    return bestIndex;
}

// The batched joint on the `window` frames from `first` against one prediction-network step: the
// first (frame in window, token) that is not the blank, or none.
std::optional<std::pair<std::int64_t, std::int64_t>> scoreWindow(NemotronMultilingualStreamState& stream,
                                                                 std::span<const float> proj, std::int64_t first,
                                                                 std::int64_t window,
                                                                 const MLMultiArrayPtr& decoderStep) {
    constexpr std::int64_t width = kProjWidth;
    auto& models = stream.models;
    const std::int64_t batchFrames = models.encProjBatchReusable->shape()[1];
    const std::int64_t blank = stream.config.blankIdx;
    const std::int64_t scoreCount = stream.config.vocabSize + 1;
    float* batch = models.encProjBatchReusable->mutableData<float>();
    // The window's frames, zeros after them up to the batch's K.
    std::copy(proj.begin() + first * width, proj.begin() + (first + window) * width, batch);
    std::fill(batch + window * width, batch + batchFrames * width, 0.0f);
    auto joint = predict(*models.jointNoEncProjBatched,
                         Inputs{{"encoder_proj", models.encProjBatchReusable}, {"decoder", decoderStep}},
                         models.jointNoEncProjBatchedPredictionOptions);
    auto logits = joint->multiArrayValue("logits");
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
    // [1, rows, steps, V]: row i, step 0 scores frame first + i.
    static const OutputName batchedLogits("Nemotron joint_noencproj_batched", "logits");
    const Values scores =
        H::checkedFloats(logits, batchedLogits, {1, atLeast(window), platform::coreml::anyDim, scoreCount});
    std::vector<float> scoreScratch;
    const auto all = H::rowMajor(scores, scoreScratch);
    const std::int64_t rowStride = scores.dim(2) * scoreCount;
    for (std::int64_t inWindow = 0; inWindow < window; ++inWindow) {
        const auto row =
            all.subspan(static_cast<std::size_t>(inWindow * rowStride), static_cast<std::size_t>(scoreCount));
        const std::int64_t bestIndex = bestInRow(stream, row, blank);
        if (bestIndex != blank) return std::pair{inWindow, bestIndex};
    }
    return std::nullopt;
}

}  // namespace

void NemotronMultilingualChunkProcessor::runSpeculativeBlankDecode(NemotronMultilingualStreamState& stream,
                                                                   const Values& encoded, const Values& encoderProj,
                                                                   std::int64_t frames,
                                                                   std::int32_t& currentToken, MLMultiArrayPtr& currentH,
                                                                   MLMultiArrayPtr& currentC,
                                                                   std::vector<int>& newTokens) {
    auto& models = stream.models;
    const std::int64_t batchFrames = std::max<std::int64_t>(1, models.jointNoEncProjBatchedK);
    if (!models.encProjBatchReusable || models.encProjBatchReusable->shape()[1] != batchFrames) {
        models.encProjBatchReusable = MLMultiArray::make({1, batchFrames, kProjWidth}, MLMultiArrayDataType::float32);
    }
    // The projection was checked to be [1, >= frames, 640] with finite values.
    if (frames < 1) return;
    std::vector<float> projScratch;
    const auto proj = H::rowMajor(encoderProj, projScratch);
    const std::int64_t blank = stream.config.blankIdx;
    std::int64_t frame = 0;
    while (frame < frames) {
        const std::int64_t window = std::min(batchFrames, frames - frame);
        const Inputs state{{"token", int32Array(currentToken, {1, 1})},
                           {"token_length", models.tokenLenBuf ? models.tokenLenBuf : int32Array(1, {1})},
                           {"h_in", currentH},
                           {"c_in", currentC}};
        auto pending = NemotronDecoderStep::predictionNetwork(
            *models.decoder, state, stream.config.decoderHidden,
            models.decoderPredictionOptions.value_or(MLPredictionOptions{}), "Speculative decoder failed");
        const auto hit = scoreWindow(stream, proj, frame, window, pending.decoderOut);  // (frame in window, token)
        stream.counters.specWindowsTotal += 1;
        if (!hit) {
            stream.counters.specWindowsAllBlank += 1;
            frame += window;
            continue;
        }
        stream.counters.specWindowsHitNonBlank += 1;
        const std::int64_t hitFrame = frame + hit->first;
        auto emitWith = [&](std::int64_t token, const MLMultiArrayPtr& hOut, const OutputName& hName,
                            const MLMultiArrayPtr& cOut, const OutputName& cName) {
            newTokens.push_back(static_cast<int>(token));
            emit(stream, static_cast<int>(token), hitFrame);
            currentToken = static_cast<std::int32_t>(token);
            currentH = H::fedBackState(hOut, hName, *currentH);
            currentC = H::fedBackState(cOut, cName, *currentC);
        };
        emitWith(hit->second, pending.h, NemotronDecoderStep::decoderHName(), pending.c,
                 NemotronDecoderStep::decoderCName());
        const FrameSteps steps = frameSteps(models, encoded, &encoderProj, hitFrame);
        for (int symbol = 0; symbol < kMaxSymbolsPerFrame - 1; ++symbol) {
            const Step result =
                decodeStep(stream, steps.step, steps.projStep, currentToken, currentH, currentC, false, true);
            if (result.token == blank) break;
            emitWith(result.token, result.h, *result.hName, result.c, *result.cName);
        }
        frame = hitFrame + 1;
    }
}

}  // namespace vocalith
