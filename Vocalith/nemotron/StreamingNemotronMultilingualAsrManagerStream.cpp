// One stream through the multilingual recognizer: reset and forced language prefix, buffering
// into fixed chunks, finish with padding and rescue, statistics and release.
#include <map>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLState.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr std::size_t kCompactAfterChunks = 16;

std::vector<float> engineSamples(const platform::avfoundation::AVAudioPCMBuffer& buffer,
                                 const AudioConverter& converter) {
    return converter.isTargetFormat(buffer.format()) ? AudioConverter::extractFloatArray(buffer)
                                                     : converter.convertBuffer(buffer, converter.targetFormat());
}

}  // namespace

bool StreamingNemotronMultilingualAsrManager::loadedForDecoding() const {
    return s_.models.melExtractor && s_.models.encoder && s_.models.hasDecodePath();
}

bool StreamingNemotronMultilingualAsrManager::rescueTrackingActive() const {
    return blankRescueEnabled() && rescueRmsThreshold() > 0 && !s_.decode.inBlankRescue;
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    auto& d = s_.decode;
    d.rescueFrameCursor = 0;
    d.rescueSpanStartFrame = 0;
    d.rescueSpanLastSpeechFrame = 0;
    d.rescueSpanSpeechWindows = 0;
    d.rescueSpanPreRollFrames = 0;
    d.rescueSilentWindowRun = 0;
    d.detectedBlankSpanCount = 0;
    d.blankRescueCount = 0;
    d.rescueSpanOpen = false;
    d.rescueSpanOverflowed = false;
    d.inBlankRescue = false;
    d.rescueSpanAudio.clear();
    d.rescuePreRollTail.clear();
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    resetModelStates();
    resetRescueState();
}

void StreamingNemotronMultilingualAsrManager::resetModelStates() {
    std::lock_guard lock(mutex_);
    auto& d = s_.decode;
    const auto& c = s_.config;
    auto initial = NemotronTensorHelpers::initialState(c.cacheChannelShape, c.cacheTimeShape, c.decoderLayers,
                                                       c.decoderHidden);
    d.cacheChannel = std::move(initial.cacheChannel);
    d.cacheTime = std::move(initial.cacheTime);
    d.cacheLen = std::move(initial.cacheLen);
    if (s_.models.encoder && s_.models.encoder->modelDescription().isStateful()) {
        d.encoderState = s_.models.encoder->makeState();
    }
    d.melCache.reset();
    d.prefetchedMel.reset();
    d.prefetchedEncoded.reset();
    d.prefetchedEncoderProj.reset();
    d.prefetchedCacheChannel.reset();
    d.prefetchedCacheTime.reset();
    d.prefetchedCacheLen.reset();
    d.hState = std::move(initial.h);
    d.cState = std::move(initial.c);
    d.lastToken = static_cast<std::int32_t>(c.blankIdx);
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    std::lock_guard lock(mutex_);
    auto& decode = s_.decode;
    const auto& models = s_.models;
    if (!s_.useForcedPrefix || !s_.currentLanguageCode || !models.tokenizer || !models.decoder || !decode.hState ||
        !decode.cState) {
        return;
    }
    const std::string& code = *s_.currentLanguageCode;
    auto tag = models.tokenizer->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    auto token = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    token->mutableData<std::int32_t>()[0] = *tag;
    auto tokenLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    tokenLength->mutableData<std::int32_t>()[0] = 1;
    auto out = models.decoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArrayPtr>{
        {"token", token}, {"token_length", tokenLength}, {"h_in", decode.hState}, {"c_in", decode.cState}}));
    auto hiddenOut = out->multiArrayValue("h_out");
    auto cellOut = out->multiArrayValue("c_out");
    if (!hiddenOut || !cellOut) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    // The seeded states are the first chunk's: of the shapes they replace, finite, checked in place.
    static const platform::coreml::OutputName hName("Nemotron decoder", "h_out");
    static const platform::coreml::OutputName cName("Nemotron decoder", "c_out");
    NemotronTensorHelpers::fedBackState(hiddenOut, hName, *decode.hState);
    NemotronTensorHelpers::fedBackState(cellOut, cName, *decode.cState);
    decode.hState = hiddenOut;
    decode.cState = cellOut;
    decode.lastToken = *tag;
    if (!decode.firstDetectedLanguage) decode.firstDetectedLanguage = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

void StreamingNemotronMultilingualAsrManager::reset() noexcept {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronMultilingualAsrManager::resetLocked() noexcept {
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
    s_.decode.clearTokens();
    lastFinishTokenTimings_.clear();
    s_.decode.processedChunks = 0;
    s_.decode.absoluteFrameBase = 0;
    s_.decode.firstDetectedLanguage.reset();
    if (s_.vocabularyBias) s_.vocabularyBias->resetMatchState();
    try {
        resetStates();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
    if (s_.useForcedPrefix) {
        try {
            applyForcedPrefixIfNeeded();
        } catch (const std::exception& e) {
            logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    auto samples = engineSamples(buffer, *audioConverter_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::avfoundation::AVAudioPCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    auto samples = engineSamples(audioBuffer, *audioConverter_);
    return process(std::span<const float>(samples));
}

void StreamingNemotronMultilingualAsrManager::atomically(const std::function<void()>& work) {
    // The token lists grow with the stream: they are undone by what changed in them, not copied.
    const NemotronMultilingualChunkState before = s_.decode;
    s_.decode.openUndo();
    const auto biasBefore = s_.vocabularyBias;
    // A stateful encoder's state is one object that every prediction changes in place: keeping
    // its handle keeps nothing, so what it holds is copied.
    const auto state = s_.decode.encoderState;
    if (state) {
        const auto names = state->stateNames();
        encoderStateCheckpoint_.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            state->withMultiArray(names[i], [&](MLMultiArray& array) {
                NemotronTensorHelpers::copyState(array, names[i], encoderStateCheckpoint_[i]);
            });
        }
    }
    try {
        work();
        s_.decode.closeUndo();
    } catch (...) {
        static_cast<NemotronMultilingualChunkState&>(s_.decode) = before;
        s_.decode.undo();
        s_.vocabularyBias = biasBefore;
        if (state) {
            const auto names = state->stateNames();
            for (std::size_t i = 0; i < names.size(); ++i)
                state->withMultiArray(names[i], [&](MLMultiArray& array) { array.assignFromDense(encoderStateCheckpoint_[i].data()); });
        }
        throw;
    }
}

void StreamingNemotronMultilingualAsrManager::decodeChunkAtomically(std::span<const float> chunk,
                                                                    std::optional<std::span<const float>> next) {
    // A chunk is all or nothing: on failure the stream is put back to where the chunk began, so
    // decoding the same chunk again cannot repeat its tokens or advance the caches twice.
    atomically([&] {
        const bool tracking = rescueTrackingActive();
        const std::int64_t startFrame = s_.decode.rescueFrameCursor;
        chunkDecoder().processChunk(*this, chunk, next);
        if (tracking) {
            s_.decode.rescueFrameCursor += static_cast<std::int64_t>(chunk.size()) / ASRConstants::samplesPerEncoderFrame;
            chunkDecoder().updateRescueSpans(*this, chunk, startFrame);
        }
    });
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!loadedForDecoding()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    const auto L = static_cast<std::size_t>(s_.config.chunkSamples());
    while (audioBuffer_.size() - audioBufferOffset_ >= L) {
        const std::vector<float> chunk(audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_),
                                       audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_ + L));
        std::optional<std::vector<float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * L) {
            next.emplace(audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_ + L),
                         audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_ + 2 * L));
        }
        decodeChunkAtomically(chunk, next ? std::optional<std::span<const float>>(*next) : std::nullopt);
        audioBufferOffset_ += L;
        if (audioBufferOffset_ > kCompactAfterChunks * L) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
    return {};
}

std::string StreamingNemotronMultilingualAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!s_.models.tokenizer || !loadedForDecoding()) throw ASRError::notInitialized();
    // Audio appended without processing may hold several chunks: none of it is dropped.
    process(std::span<const float>{});
    const auto L = static_cast<std::size_t>(s_.config.chunkSamples());
    const std::size_t pending = audioBuffer_.size() - audioBufferOffset_;
    if (pending > 0) {
        if (pending < L) audioBuffer_.resize(audioBuffer_.size() + (L - pending), 0.0f);
        const std::vector<float> chunk(audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_),
                                       audioBuffer_.begin() + std::ptrdiff_t(audioBufferOffset_ + L));
        decodeChunkAtomically(chunk, std::nullopt);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    if (blankRescueEnabled() && rescueRmsThreshold() > 0 && s_.decode.rescueSpanOpen)
        atomically([&] { chunkDecoder().closeSpanAndMaybeRescue(*this); });
    auto& d = s_.decode;
    auto decoded = d.decoded(s_.models.tokenizer);
    if (!d.firstDetectedLanguage) d.firstDetectedLanguage = decoded.detectedLanguage;
    lastFinishTokenCount_ = static_cast<std::int64_t>(d.accumulatedTokenIds.size());
    lastFinishDetectedLanguage_ = d.firstDetectedLanguage;
    lastFinishProcessedChunks_ = d.processedChunks;
    lastFinishTokenTimings_ = std::move(d.accumulatedTokenTimings);
    if (s_.vocabularyBias) s_.vocabularyBias->resetMatchState();
    d.clearTokens();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
    return decoded.text;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    std::string text = finish();
    return {std::move(text), lastFinishTokenTimings_};
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!s_.models.tokenizer) return {};
    auto decoded = s_.decode.decoded(s_.models.tokenizer);
    if (!s_.decode.firstDetectedLanguage) s_.decode.firstDetectedLanguage = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return s_.decode.accumulatedTokenTimings;
}

NemotronMultilingualDecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

void StreamingNemotronMultilingualAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    resetLocked();
    auto& m = s_.models;
    m.melExtractor.reset();
    m.prefetchMelExtractor.reset();
    m.encoder.reset();
    m.decoder.reset();
    m.joint.reset();
    m.tokenizer.reset();
    auto& d = s_.decode;
    d.cacheChannel.reset();
    d.cacheTime.reset();
    d.cacheLen.reset();
    d.melCache.reset();
    d.hState.reset();
    d.cState.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

}  // namespace vocalith
