// One chunk of the English recognizer: mel window with the carried frames, cache-aware encoder,
// greedy RNN-T search. Everything is computed aside and stored only when the chunk succeeded.
#include <map>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "nemotron/NemotronDecoderStep.hpp"
#include "nemotron/NemotronModelCheck.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using H = NemotronTensorHelpers;

namespace {

constexpr int kMaxSymbolsPerFrame = 10;
constexpr double kSecondsPerFrame = ASRConstants::secondsPerEncoderFrame;

MLMultiArrayPtr int32Scalar(std::int32_t value, platform::coreml::Shape shape) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    a->mutableData<std::int32_t>()[0] = value;
    return a;
}

}  // namespace

StreamingNemotronAsrManager::EncodedChunk StreamingNemotronAsrManager::encodeChunk(
    std::span<const float> samples) const {
    const std::int64_t preEncode = config_.preEncodeCache, total = config_.totalMelFrames;
    auto chunkMel = melExtractor_->melSpectrogram(samples);
    auto melInput = H::prependMelCache(melCache_, chunkMel, total, preEncode);
    auto melLength = int32Scalar(static_cast<std::int32_t>(total), {1});

    MLDictionaryFeatureProvider encoderInput(std::map<std::string, MLMultiArrayPtr>{
        {"mel", melInput},
        {"mel_length", melLength},
        {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_},
        {"cache_len", cacheLen_},
    });
    auto encoderOutput = encoder_->prediction(encoderInput);
    const auto caches = H::fedBackCaches(*encoderOutput, {cacheChannel_, cacheTime_, cacheLen_},
                                         H::cacheFrames(config_.cacheChannelShape));
    auto encodedArray = encoderOutput->multiArrayValue("encoded");
    if (!encodedArray) throw ASRError::processingFailed("Encoder failed to produce output");
    static const platform::coreml::OutputName encodedName("Nemotron encoder", "encoded");
    NemotronModelCheck::requireChunkFrames(*encodedArray, config_.chunkMelFrames, config_.encoderFramesPerChunk());
    auto encoded = H::checkedFloats(encodedArray, encodedName, {1, config_.encoderDim, platform::coreml::anyOrEmpty});
    return {std::move(encoded), caches.channel, caches.time, caches.len, H::extractMelCache(chunkMel, preEncode)};
}

StreamingNemotronAsrManager::ChunkSearch StreamingNemotronAsrManager::searchFrames(
    const NemotronTensorHelpers::Values& encoded) const {
    // Scores hold the vocabulary with the blank after it; a token id is below that count.
    const std::int64_t scores = config_.vocabSize + 1;
    const std::int64_t frames = encoded.dim(2);
    ChunkSearch r{lastToken_, hState_, cState_, {}, {}};
    auto tokenLength = int32Scalar(1, {1});
    // One frame and one token go in at a time; their arrays are refilled for each step.
    auto frame = MLMultiArray::make({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    auto tokenInput = int32Scalar(r.token, {1, 1});

    for (std::int64_t t = 0; t < frames; ++t) {
        H::fillEncoderStep(*frame, encoded, t);
        for (int onFrame = 0; onFrame < kMaxSymbolsPerFrame; ++onFrame) {
            tokenInput->mutableData<std::int32_t>()[0] = r.token;
            const auto step =
                decoderJoint_
                    ? NemotronDecoderStep::fused(*decoderJoint_,
                                                 {{"token", tokenInput}, {"token_length", tokenLength}, {"h_in", r.h},
                                                  {"c_in", r.c}, {"encoder", frame}},
                                                 {}, "Fused decoder_joint failed")
                    : NemotronDecoderStep::bare(*decoder_, *joint_,
                                                {{"token", tokenInput}, {"token_length", tokenLength}, {"h_in", r.h},
                                                 {"c_in", r.c}},
                                                frame, config_.decoderHidden, {}, {}, "Decoder failed", "Joint failed");
            const std::int64_t k = H::findMaxIndex(step.logits, *step.logitsName, scores);
            if (k == config_.blankIdx) break;
            const int id = static_cast<int>(k);
            r.emitted.push_back(id);
            const double start = static_cast<double>(absoluteFrameBase_ + t) * kSecondsPerFrame;
            std::string piece = tokenizer_ ? tokenizer_->rawToken(id).value_or(std::string()) : std::string();
            r.timings.emplace_back(std::move(piece), id, start, start + kSecondsPerFrame, 1.0f);
            r.token = static_cast<std::int32_t>(id);
            // The states go back in with the next step: checked where the decoder left them.
            r.h = H::fedBackState(step.h, *step.hName, *r.h);
            r.c = H::fedBackState(step.c, *step.cName, *r.c);
        }
    }
    return r;
}

void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
    EncodedChunk chunk = encodeChunk(samples);
    const std::int64_t frames = chunk.encoded.dim(2);
    ChunkSearch search = searchFrames(chunk.encoded);

    // The chunk succeeded: store its state.
    cacheChannel_ = std::move(chunk.cacheChannel);
    cacheTime_ = std::move(chunk.cacheTime);
    cacheLen_ = std::move(chunk.cacheLen);
    melCache_ = std::move(chunk.melCache);
    processedChunks_ += 1;
    if (frames == 0) return;
    absoluteFrameBase_ += frames;
    lastToken_ = search.token;
    hState_ = std::move(search.h);
    cState_ = std::move(search.c);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), search.emitted.begin(), search.emitted.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), std::make_move_iterator(search.timings.begin()),
                                    std::make_move_iterator(search.timings.end()));
    if (tokenizer_) accumulatedText_.append(tokenizer_->vocabulary(), search.emitted);
    if (!search.emitted.empty() && partialCallback_ && tokenizer_) {
        accumulatedText_.text(partialText_);
        partialCallback_(partialText_);
    }
}

}  // namespace vocalith
