// One chunk of the English recognizer: mel window with the carried frames, cache-aware encoder,
// greedy RNN-T search. Everything is computed aside and stored only when the chunk succeeded.
#include <map>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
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

void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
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
    auto nextChannel = caches.channel;
    auto nextTime = caches.time;
    auto nextLen = caches.len;
    auto encodedArray = encoderOutput->multiArrayValue("encoded");
    if (!encodedArray) throw ASRError::processingFailed("Encoder failed to produce output");
    using platform::coreml::OutputName;
    static const OutputName encodedName("Nemotron encoder", "encoded");
    static const OutputName decoderOutName("Nemotron decoder", "decoder_out");
    static const OutputName fusedLogitsName("Nemotron decoder_joint", "logits");
    static const OutputName jointLogitsName("Nemotron joint", "logits");
    static const OutputName fusedHName("Nemotron decoder_joint", "h_out");
    static const OutputName fusedCName("Nemotron decoder_joint", "c_out");
    static const OutputName decoderHName("Nemotron decoder", "h_out");
    static const OutputName decoderCName("Nemotron decoder", "c_out");
    const auto encoded = H::checkedFloats(encodedArray, encodedName, {1, config_.encoderDim, platform::coreml::anyOrEmpty});
    auto nextMelCache = H::extractMelCache(chunkMel, preEncode);
    const std::int64_t frames = encoded.dim(2);
    // Scores hold the vocabulary with the blank after it; a token id is below that count.
    const std::int64_t scores = config_.vocabSize + 1;

    std::int32_t token = lastToken_;
    MLMultiArrayPtr h = hState_, c = cState_;
    std::vector<int> emitted;
    std::vector<TokenTiming> timings;
    auto tokenLength = int32Scalar(1, {1});
    // One frame and one token go in at a time; their arrays are refilled for each step.
    auto frame = MLMultiArray::make({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    auto tokenInput = int32Scalar(token, {1, 1});

    for (std::int64_t t = 0; t < frames; ++t) {
        H::fillEncoderStep(*frame, encoded, t);
        int onFrame = 0;
        while (onFrame < kMaxSymbolsPerFrame) {
            tokenInput->mutableData<std::int32_t>()[0] = token;
            MLMultiArrayPtr logits, hOut, cOut;
            if (decoderJoint_) {
                MLDictionaryFeatureProvider in(std::map<std::string, MLMultiArrayPtr>{
                    {"token", tokenInput}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}, {"encoder", frame}});
                auto out = decoderJoint_->prediction(in);
                logits = out->multiArrayValue("logits");
                hOut = out->multiArrayValue("h_out");
                cOut = out->multiArrayValue("c_out");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                MLDictionaryFeatureProvider in(std::map<std::string, MLMultiArrayPtr>{
                    {"token", tokenInput}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
                auto out = decoder_->prediction(in);
                auto decoderOut = out->multiArrayValue("decoder_out");
                hOut = out->multiArrayValue("h_out");
                cOut = out->multiArrayValue("c_out");
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                auto step = H::sliceDecoderOutput(decoderOut, decoderOutName, config_.decoderHidden);
                MLDictionaryFeatureProvider jointIn(
                    std::map<std::string, MLMultiArrayPtr>{{"encoder", frame}, {"decoder", step}});
                auto jointOut = joint_->prediction(jointIn);
                logits = jointOut->multiArrayValue("logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t k = H::findMaxIndex(logits, decoderJoint_ ? fusedLogitsName : jointLogitsName, scores);
            if (k == config_.blankIdx) break;
            const int id = static_cast<int>(k);
            emitted.push_back(id);
            const double start = static_cast<double>(absoluteFrameBase_ + t) * kSecondsPerFrame;
            std::string piece = tokenizer_ ? tokenizer_->rawToken(id).value_or(std::string()) : std::string();
            timings.emplace_back(std::move(piece), id, start, start + kSecondsPerFrame, 1.0f);
            token = static_cast<std::int32_t>(id);
            // The states go back in with the next step: checked where the decoder left them.
            h = H::fedBackState(hOut, decoderJoint_ ? fusedHName : decoderHName, *h);
            c = H::fedBackState(cOut, decoderJoint_ ? fusedCName : decoderCName, *c);
            ++onFrame;
        }
    }

    // The chunk succeeded: store its state.
    cacheChannel_ = nextChannel;
    cacheTime_ = nextTime;
    cacheLen_ = nextLen;
    melCache_ = nextMelCache;
    processedChunks_ += 1;
    if (frames == 0) return;
    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), emitted.begin(), emitted.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    if (!emitted.empty() && partialCallback_ && tokenizer_) partialCallback_(tokenizer_->decode(accumulatedTokenIds_));
}

}  // namespace vocalith
