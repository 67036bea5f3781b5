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
constexpr std::size_t kSamplesPerEncoderFrame = 1280;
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
std::int64_t chooseToken(NemotronMultilingualStreamState& s, const MLMultiArrayPtr& logits, const OutputName& name) {
    try {
        const ModelOutput output(logits, name);
        const std::int64_t scores = s.config.vocabSize + 1;
        if (output.array().count() != scores) {
            throw output.refusal(std::to_string(scores) + " scores (the vocabulary and the blank)");
        }
        // NaN wins no comparison: non-finite logits would choose a token without a word of warning.
        const auto values = output.values<float>(platform::coreml::Finite::required);
        std::vector<float> scratch;
        return StreamingNemotronMultilingualAsrManager::selectToken(s, H::rowMajor(values, scratch));
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

// A prompt id picks one of the encoder's prompts; a caller may have set any.
void requirePrompt(const NemotronMultilingualStreamState& s) {
    if (s.currentPromptId < 0 || s.currentPromptId >= s.config.numPrompts) {
        throw ASRError::processingFailed("Prompt id " + std::to_string(s.currentPromptId) + " is outside the " +
                                         std::to_string(s.config.numPrompts) + " prompts of the model");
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
    StageResult r;
    r.encoded = out->multiArrayValue("encoded");
    const auto caches = H::fedBackCaches(*out, {cacheChannel, cacheTime, cacheLen}, H::cacheFrames(cacheChannel->shape()));
    r.cacheChannel = caches.channel;
    r.cacheTime = caches.time;
    r.cacheLen = caches.len;
    if (!r.encoded) return std::nullopt;
    r.encoderProj = out->multiArrayValue("encoder_proj");
    r.newMelCache = H::extractMelCache(chunkMel, preEncodeCache);
    return r;
}

namespace {

// The energy gate: whether the chunk is skipped as quiet (after the hangover), counted and with
// the stream's time moved past it.
bool skipQuietChunk(NemotronMultilingualStreamState& s, const NemotronMultilingualChunkProcessor::Gate& gate,
                    std::span<const float> chunk) {
    if (gate.vadRmsThreshold <= 0) return false;
    auto& d = s.decode;
    const bool quiet = chunk.empty() || NemotronMultilingualChunkProcessor::rms(chunk) < gate.vadRmsThreshold;
    if (!quiet) {
        d.vadConsecutiveLowChunks = 0;
        return false;
    }
    d.vadConsecutiveLowChunks += 1;
    if (d.vadConsecutiveLowChunks < gate.vadHangoverChunks) return false;
    s.counters.vadSkipCount += 1;
    d.absoluteFrameBase += static_cast<std::int64_t>(chunk.size() / kSamplesPerEncoderFrame);
    return true;
}

struct EncoderArrays {
    MLMultiArrayPtr encoded, encoderProj;
};

// The chunk's mel and encoder: the look-ahead's result when one is waiting, else run here, the
// caches and mel cache moving on with it.
EncoderArrays encodeChunk(NemotronMultilingualStreamState& s, std::span<const float> chunk) {
    auto& m = s.models;
    auto& d = s.decode;
    const auto& c = s.config;
    const std::uint64_t prepStart = nowNanos();
    if (d.prefetchedEncoded) {
        EncoderArrays r{std::move(d.prefetchedEncoded), std::move(d.prefetchedEncoderProj)};
        d.prefetchedEncoded.reset();
        d.prefetchedEncoderProj.reset();
        d.prefetchedMel.reset();
        s.counters.prepNanos += nowNanos() - prepStart;
        return r;
    }
    auto chunkMel = m.melExtractor->melSpectrogram(chunk);
    const std::uint64_t encStart = nowNanos();
    s.counters.prepNanos += encStart - prepStart;
    auto window = H::prependMelCache(d.melCache, chunkMel, c.totalMelFrames, c.preEncodeCache);
    auto melLength = int32Array(c.totalMelFrames, {1});
    auto prompt = int32Array(s.currentPromptId, {1});
    const auto options = m.encoderPredictionOptions.value_or(MLPredictionOptions{});
    std::unique_ptr<platform::coreml::MLFeatureProvider> out;
    if (d.encoderState) {
        out = m.encoder->prediction(
            MLDictionaryFeatureProvider(Inputs{{"mel", window}, {"mel_length", melLength}, {"cache_len", d.cacheLen},
                                               {"prompt_id", prompt}}),
            *d.encoderState, options);
        d.cacheLen = H::fedBackCaches(*out, {nullptr, nullptr, d.cacheLen}, H::cacheFrames(c.cacheChannelShape)).len;
    } else {
        out = m.encoder->prediction(MLDictionaryFeatureProvider(Inputs{{"mel", window},
                                                                       {"mel_length", melLength},
                                                                       {"cache_channel", d.cacheChannel},
                                                                       {"cache_time", d.cacheTime},
                                                                       {"cache_len", d.cacheLen},
                                                                       {"prompt_id", prompt}}),
                                    options);
        const auto caches =
            H::fedBackCaches(*out, {d.cacheChannel, d.cacheTime, d.cacheLen}, H::cacheFrames(c.cacheChannelShape));
        d.cacheChannel = caches.channel;
        d.cacheTime = caches.time;
        d.cacheLen = caches.len;
    }
    EncoderArrays r{out->multiArrayValue("encoded"), nullptr};
    if (!r.encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    r.encoderProj = out->multiArrayValue("encoder_proj");
    s.counters.encNanos += nowNanos() - encStart;
    d.melCache = H::extractMelCache(chunkMel, c.preEncodeCache);
    return r;
}

// The next chunk's mel and encoder, started beside this chunk's decoding on what stands now; none
// when there is no next chunk or the look-ahead cannot run.
std::future<std::optional<NemotronMultilingualChunkProcessor::StageResult>> startLookAhead(
    const NemotronMultilingualStreamState& s, std::optional<std::span<const float>> nextChunk, float vadRmsThreshold) {
    const auto& m = s.models;
    const auto& d = s.decode;
    if (!nextChunk || envPresent("VOCALITH_DISABLE_TRIPLE_STAGE") || d.encoderState || !m.prefetchMelExtractor) return {};
    return std::async(std::launch::async,
                      [samples = *nextChunk, melCache = d.melCache, channel = d.cacheChannel, time = d.cacheTime,
                       len = d.cacheLen, extractor = *m.prefetchMelExtractor, encoder = m.encoder,
                       prompt = s.currentPromptId, total = s.config.totalMelFrames, pre = s.config.preEncodeCache,
                       threshold = vadRmsThreshold] {
                          return NemotronMultilingualChunkProcessor::runPrepAndEncoderPure(
                              samples, melCache, channel, time, len, prompt, total, pre, extractor, *encoder, threshold);
                      });
}

// What the look-ahead computed becomes the stream's state, to be taken by the next chunk.
void takeLookAhead(NemotronMultilingualDecodeState& d,
                   std::future<std::optional<NemotronMultilingualChunkProcessor::StageResult>>& prefetch) {
    if (!prefetch.valid()) return;
    if (auto r = prefetch.get()) {
        d.prefetchedEncoded = r->encoded;
        d.prefetchedEncoderProj = r->encoderProj;
        d.cacheChannel = r->cacheChannel;
        d.cacheTime = r->cacheTime;
        d.cacheLen = r->cacheLen;
        d.melCache = r->newMelCache;
    }
}

}  // namespace

void NemotronMultilingualChunkProcessor::processChunk(StreamingNemotronMultilingualAsrManager& manager,
                                                      std::span<const float> chunk,
                                                      std::optional<std::span<const float>> nextChunk) {
    auto& s = manager.state();
    auto& m = s.models;
    auto& d = s.decode;
    const auto& c = s.config;
    if (!m.melExtractor || !m.encoder || !d.cacheChannel || !d.cacheTime || !d.cacheLen || !d.hState || !d.cState ||
        !m.tokenizer) {
        throw ASRError::notInitialized();
    }
    requirePrompt(s);
    std::int32_t currentToken = d.lastToken;
    MLMultiArrayPtr currentH = d.hState, currentC = d.cState;
    s.counters.chunkCount += 1;
    if (skipQuietChunk(s, gate_, chunk)) return;

    const EncoderArrays arrays = encodeChunk(s, chunk);
    static const OutputName encodedName("Nemotron encoder", "encoded");
    static const OutputName projName("Nemotron encoder", "encoder_proj");
    NemotronModelCheck::requireChunkFrames(*arrays.encoded, c.chunkMelFrames, c.encoderFramesPerChunk());
    const Values frameValues = H::checkedFloats(arrays.encoded, encodedName, {1, c.encoderDim, platform::coreml::anyOrEmpty});
    const std::int64_t frames = frameValues.dim(2);
    const bool speculative = speculationAllowed() && m.jointNoEncProjBatched && m.decoder && arrays.encoderProj;
    // The projection is read only by the paths that take it, and then for every frame.
    std::optional<Values> projValues;
    if (arrays.encoderProj && (speculative || m.decoderJointNoEncProj)) {
        projValues = H::checkedFloats(arrays.encoderProj, projName, {1, atLeast(frames), kProjWidth});
    }

    // Every exit waits for the look-ahead; on failure its result is dropped with the future.
    auto prefetch = startLookAhead(s, nextChunk, gate_.vadRmsThreshold);

    const std::uint64_t decStart = nowNanos();
    std::vector<int> newTokens;
    if (speculative) {
        runSpeculativeBlankDecode(s, frameValues, *projValues, frames, currentToken, currentH, currentC, newTokens);
    } else {
        decodeFrames(s, frameValues, projValues ? &*projValues : nullptr, frames, currentToken, currentH, currentC,
                     newTokens);
    }
    s.counters.decNanos += nowNanos() - decStart;
    d.lastToken = currentToken;
    d.hState = currentH;
    d.cState = currentC;
    if (!newTokens.empty() && s.partialCallback) s.partialCallback(m.tokenizer->decode(d.accumulatedTokenIds).text);

    takeLookAhead(d, prefetch);
    d.absoluteFrameBase += frames;
    d.processedChunks += 1;
}

void NemotronMultilingualChunkProcessor::emit(NemotronMultilingualStreamState& s, int k, std::int64_t frameInChunk) {
    auto& d = s.decode;
    d.accumulatedTokenIds.push_back(k);
    if (s.vocabularyBias) s.vocabularyBias->observe(k);
    if (s.config.langTagTokenIds.count(k)) {
        if (!d.firstDetectedLanguage) {
            // The tag's piece as the decoder reports it, without its brackets.
            const auto decoded = s.models.tokenizer->decode({k});
            std::optional<std::string> piece;
            if (decoded.detectedLanguage) piece = "<" + *decoded.detectedLanguage + ">";
            else if (!decoded.text.empty()) piece = decoded.text;
            if (piece) d.firstDetectedLanguage = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
        return;
    }
    const double start = static_cast<double>(d.absoluteFrameBase + frameInChunk) * ASRConstants::secondsPerEncoderFrame;
    d.accumulatedTokenTimings.emplace_back(s.models.tokenizer->rawToken(k).value_or(std::string()), k, start,
                                           start + ASRConstants::secondsPerEncoderFrame, 1.0f);
}

namespace {

struct FrameSteps {
    MLMultiArrayPtr step, projStep;
};

FrameSteps frameSteps(const NemotronMultilingualModels& m, const Values& encoded, const Values* encoderProj,
                      std::int64_t t) {
    FrameSteps f;
    if (m.encoderStepBuf) {
        H::fillEncoderStep(*m.encoderStepBuf, encoded, t);
        f.step = m.encoderStepBuf;
    } else {
        f.step = H::extractEncoderStep(encoded, t);
    }
    if (encoderProj && m.decoderJointNoEncProj) {
        if (m.encoderProjStepBuf) {
            H::fillEncoderProjStep(*m.encoderProjStepBuf, *encoderProj, t);
            f.projStep = m.encoderProjStepBuf;
        } else {
            f.projStep = H::extractEncoderProjStep(*encoderProj, t);
        }
    }
    return f;
}

}  // namespace

namespace {

Inputs with(const Inputs& state, const char* name, const MLMultiArrayPtr& value) {
    Inputs in = state;
    in.emplace(name, value);
    return in;
}

// The greedy choice on a logits step.
NemotronMultilingualChunkProcessor::Step chosen(NemotronMultilingualStreamState& s, const NemotronDecoderStep& r) {
    return {chooseToken(s, r.logits, *r.logitsName), r.h, r.c, r.hName, r.cName};
}

// The fused model that takes the encoder's projection of the frame.
NemotronMultilingualChunkProcessor::Step noEncProjStep(NemotronMultilingualStreamState& s, const Inputs& inputs,
                                                       bool drain) {
    static const auto names = NemotronDecoderStep::FusedNames::of("Nemotron decoder_joint_noencproj", "logits");
    const auto& m = s.models;
    return chosen(s, NemotronDecoderStep::fused(
                         *m.decoderJointNoEncProj, inputs,
                         m.decoderJointNoEncProjPredictionOptions.value_or(MLPredictionOptions{}),
                         drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed", names));
}

// The fused model that gives the chosen token itself.
NemotronMultilingualChunkProcessor::Step argmaxStep(NemotronMultilingualStreamState& s, const Inputs& inputs,
                                                    bool drain) {
    static const auto names = NemotronDecoderStep::FusedNames::of("Nemotron decoder_joint_argmax", "token_id");
    const auto& m = s.models;
    const char* failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
    const auto r = NemotronDecoderStep::fused(*m.decoderJointArgmax, inputs,
                                              m.decoderJointArgmaxPredictionOptions.value_or(MLPredictionOptions{}),
                                              failure, names);
    if (r.logits->count() < 1) throw ASRError::processingFailed(failure);
    // A token id from the model indexes the vocabulary: finite, whole and at most the blank.
    try {
        const ModelOutput ids(r.logits, names.scores);
        return {ids.checkedIndex(ids.number(0), s.config.vocabSize + 1, "token id"), r.h, r.c, r.hName, r.cName};
    } catch (const ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

}  // namespace

NemotronMultilingualChunkProcessor::Step NemotronMultilingualChunkProcessor::decodeStep(
    NemotronMultilingualStreamState& s, const MLMultiArrayPtr& step, const MLMultiArrayPtr& projStep,
    std::int32_t currentToken, const MLMultiArrayPtr& currentH, const MLMultiArrayPtr& currentC, bool noPrealloc,
    bool drain) {
    const auto& m = s.models;
    MLMultiArrayPtr token;
    if (m.tokenInputBuf && !noPrealloc) {
        m.tokenInputBuf->mutableData<std::int32_t>()[0] = currentToken;
        token = m.tokenInputBuf;
    } else {
        token = int32Array(currentToken, {1, 1});
    }
    const MLMultiArrayPtr length = m.tokenLenBuf && !noPrealloc ? m.tokenLenBuf : int32Array(1, {1});
    const Inputs state{{"token", token}, {"token_length", length}, {"h_in", currentH}, {"c_in", currentC}};
    // The bias works on logits, which the fused arg-max model does not give: with a vocabulary
    // it comes after every logits path.
    const bool argmaxPath =
        m.decoderJointArgmax && (!s.vocabularyBias || (!m.decoderJoint && !(m.decoder && m.joint)));
    if (m.decoderJointNoEncProj && projStep) return noEncProjStep(s, with(state, "encoder_proj", projStep), drain);
    if (argmaxPath) return argmaxStep(s, with(state, "encoder", step), drain);
    if (m.decoderJoint) {
        return chosen(s, NemotronDecoderStep::fused(*m.decoderJoint, with(state, "encoder", step),
                                                    m.decoderJointPredictionOptions.value_or(MLPredictionOptions{}),
                                                    drain ? "Drain B1 failed" : "Fused decoder_joint failed"));
    }
    if (m.decoder && m.joint) {
        // A drain runs the bare models with default options, as the window's decoder step owns
        // the decoder's stored ones.
        const MLPredictionOptions none;
        return chosen(s, NemotronDecoderStep::bare(
                             *m.decoder, *m.joint, state, step, s.config.decoderHidden,
                             drain ? none : m.decoderPredictionOptions.value_or(none),
                             drain ? none : m.jointPredictionOptions.value_or(none),
                             drain ? "Drain decoder failed" : "Decoder failed", drain ? "Drain joint failed" : "Joint failed"));
    }
    throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

void NemotronMultilingualChunkProcessor::decodeFrames(NemotronMultilingualStreamState& s, const Values& encoded,
                                                      const Values* encoderProj, std::int64_t frames,
                                                      std::int32_t& currentToken, MLMultiArrayPtr& currentH,
                                                      MLMultiArrayPtr& currentC, std::vector<int>& newTokens) {
    const std::int64_t blank = s.config.blankIdx;
    for (std::int64_t t = 0; t < frames; ++t) {
        const FrameSteps f = frameSteps(s.models, encoded, encoderProj, t);
        const bool noPrealloc = envPresent("VOCALITH_DISABLE_TOKEN_PREALLOC");
        for (int onFrame = 0; onFrame < kMaxSymbolsPerFrame; ++onFrame) {
            const Step r = decodeStep(s, f.step, f.projStep, currentToken, currentH, currentC, noPrealloc, false);
            if (r.token == blank) break;
            newTokens.push_back(static_cast<int>(r.token));
            emit(s, static_cast<int>(r.token), t);
            currentToken = static_cast<std::int32_t>(r.token);
            currentH = H::fedBackState(r.h, *r.hName, *currentH);
            currentC = H::fedBackState(r.c, *r.cName, *currentC);
        }
    }
}

namespace {

// The greedy choice on one frame's row of the batched scores, with the vocabulary's boosts when
// one is set: the first of equal maxima, the blank when nothing beats the floor.
std::int64_t bestInRow(NemotronMultilingualStreamState& s, std::span<const float> row, std::int64_t blank) {
    const auto V = static_cast<std::int64_t>(row.size());
    float best = -3.4028235e38f;
    std::int64_t bestIndex = blank;
    for (std::int64_t v = 0; v < V; ++v) {
        const float value = row[static_cast<std::size_t>(v)];
        if (value > best) {
            best = value;
            bestIndex = v;
        }
    }
    if (!s.vocabularyBias) return bestIndex;
    const std::int64_t plain = bestIndex;
    for (const auto& candidate : s.vocabularyBias->candidates()) {
        if (candidate.tokenId < 0 || candidate.tokenId >= V) continue;
        const float score = row[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (score > best) {
            best = score;
            bestIndex = candidate.tokenId;
        }
    }
    if (bestIndex != plain) {
        StreamingNemotronMultilingualAsrManager::traceBiasFlip(s, plain, bestIndex, row[static_cast<std::size_t>(plain)],
                                                               row[static_cast<std::size_t>(bestIndex)]);
    }
    return bestIndex;
}

// The batched joint on frames t .. t + W - 1 against one prediction-network step: the first
// (frame in window, token) that is not the blank, or none.
std::optional<std::pair<std::int64_t, std::int64_t>> scoreWindow(NemotronMultilingualStreamState& s,
                                                                 std::span<const float> proj, std::int64_t t,
                                                                 std::int64_t W, const MLMultiArrayPtr& decoderStep) {
    constexpr std::int64_t width = kProjWidth;
    auto& m = s.models;
    const std::int64_t K = m.encProjBatchReusable->shape()[1];
    const std::int64_t blank = s.config.blankIdx;
    const std::int64_t V = s.config.vocabSize + 1;
    float* batch = m.encProjBatchReusable->mutableData<float>();
    // Frames t .. t + W - 1, zeros after them.
    std::copy(proj.begin() + t * width, proj.begin() + (t + W) * width, batch);
    std::fill(batch + W * width, batch + K * width, 0.0f);
    auto j = predict(*m.jointNoEncProjBatched, Inputs{{"encoder_proj", m.encProjBatchReusable}, {"decoder", decoderStep}},
                     m.jointNoEncProjBatchedPredictionOptions);
    auto logits = j->multiArrayValue("logits");
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
    // [1, rows, steps, V]: row i, step 0 scores frame t + i.
    static const OutputName batchedLogits("Nemotron joint_noencproj_batched", "logits");
    const Values scores = H::checkedFloats(logits, batchedLogits, {1, atLeast(W), platform::coreml::anyDim, V});
    std::vector<float> scoreScratch;
    const auto all = H::rowMajor(scores, scoreScratch);
    const std::int64_t rowStride = scores.dim(2) * V;
    for (std::int64_t i = 0; i < W; ++i) {
        const auto row = all.subspan(static_cast<std::size_t>(i * rowStride), static_cast<std::size_t>(V));
        const std::int64_t bestIndex = bestInRow(s, row, blank);
        if (bestIndex != blank) return std::pair{i, bestIndex};
    }
    return std::nullopt;
}

}  // namespace

void NemotronMultilingualChunkProcessor::runSpeculativeBlankDecode(NemotronMultilingualStreamState& s,
                                                                   const Values& encoded, const Values& encoderProj,
                                                                   std::int64_t frames,
                                                                   std::int32_t& currentToken, MLMultiArrayPtr& currentH,
                                                                   MLMultiArrayPtr& currentC,
                                                                   std::vector<int>& newTokens) {
    auto& m = s.models;
    const std::int64_t K = std::max<std::int64_t>(1, m.jointNoEncProjBatchedK);
    if (!m.encProjBatchReusable || m.encProjBatchReusable->shape()[1] != K) {
        m.encProjBatchReusable = MLMultiArray::make({1, K, kProjWidth}, MLMultiArrayDataType::float32);
    }
    // The projection was checked to be [1, >= frames, 640] with finite values.
    if (frames < 1) return;
    std::vector<float> projScratch;
    const auto proj = H::rowMajor(encoderProj, projScratch);
    const std::int64_t blank = s.config.blankIdx;
    std::int64_t t = 0;
    while (t < frames) {
        const std::int64_t W = std::min(K, frames - t);
        const Inputs state{{"token", int32Array(currentToken, {1, 1})},
                           {"token_length", m.tokenLenBuf ? m.tokenLenBuf : int32Array(1, {1})},
                           {"h_in", currentH},
                           {"c_in", currentC}};
        auto pending = NemotronDecoderStep::predictionNetwork(*m.decoder, state, s.config.decoderHidden,
                                                              m.decoderPredictionOptions.value_or(MLPredictionOptions{}),
                                                              "Speculative decoder failed");
        const auto hit = scoreWindow(s, proj, t, W, pending.decoderOut);  // (frame in window, token)
        s.counters.specWindowsTotal += 1;
        if (!hit) {
            s.counters.specWindowsAllBlank += 1;
            t += W;
            continue;
        }
        s.counters.specWindowsHitNonBlank += 1;
        const std::int64_t L = t + hit->first;
        auto emitWith = [&](std::int64_t y, const MLMultiArrayPtr& h, const OutputName& hName, const MLMultiArrayPtr& c,
                            const OutputName& cName) {
            newTokens.push_back(static_cast<int>(y));
            emit(s, static_cast<int>(y), L);
            currentToken = static_cast<std::int32_t>(y);
            currentH = H::fedBackState(h, hName, *currentH);
            currentC = H::fedBackState(c, cName, *currentC);
        };
        emitWith(hit->second, pending.h, NemotronDecoderStep::decoderHName(), pending.c,
                 NemotronDecoderStep::decoderCName());
        const FrameSteps f = frameSteps(m, encoded, &encoderProj, L);
        for (int n = 0; n < kMaxSymbolsPerFrame - 1; ++n) {
            const Step r = decodeStep(s, f.step, f.projStep, currentToken, currentH, currentC, false, true);
            if (r.token == blank) break;
            emitWith(r.token, r.h, *r.hName, r.c, *r.cName);
        }
        t = L + 1;
    }
}

}  // namespace vocalith
