#include "streaming/StreamingEouAsrManager.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "asr/ASRError.hpp"
#include "asr/EncoderCacheManager.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioMelSpectrogram.hpp"
#include "runtime/CoreMLNames.hpp"
#include "streaming/EouDebounce.hpp"
#include "streaming/RnntDecoder.hpp"
#include "streaming/StreamingAsrUtils.hpp"
#include "tavro/VocabularyFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;

namespace {

constexpr float kLogFloor = 5.9604644775390625e-8f;  // 2^-24

std::unique_ptr<AudioMelSpectrogram> makeMelProcessor() {
    return std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 0, kLogFloor,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

bool fusedSwitchOn() {
    const char* value = std::getenv("VOCA_EOU_FUSED");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               int eouDebounceMs, bool debugFeatures)
    : audioConverter_(std::make_unique<AudioConverter>(std::nullopt, false)),
      melProcessor_(makeMelProcessor()),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

StreamingEouAsrManager::Caches StreamingEouAsrManager::makeZeroCaches() const {
    Caches caches;
    caches.preCache =
        EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)}, MLMultiArrayDataType::float32);
    auto initial = EncoderCacheManager::createInitialCaches({kChannelCacheShape, kTimeCacheShape, {1}});
    caches.channel = initial.channel;
    caches.time = initial.time;
    caches.channelLen = initial.len;
    return caches;
}

void StreamingEouAsrManager::loadModels(const fs::path& modelFolder) {
    std::lock_guard lock(mutex_);
    loadModelsLocked(modelFolder);
}

void StreamingEouAsrManager::loadModelsLocked(const fs::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    streamingEncoder_ = MLModel::load(folder / "streaming_encoder.mlmodelc", configuration_);
    decoder_ = MLModel::load(folder / "decoder.mlmodelc", configuration_);
    joint_ = MLModel::load(folder / "joint_decision.mlmodelc", configuration_);
    auto tokenizer = std::make_unique<Tokenizer>(folder / "vocab.json");
    try {
        // A part renamed or missing in another export is found here rather than at every chunk.
        platform::coreml::requireOutputs(streamingEncoder_->modelDescription(), "EOU encoder",
                                         {"encoded_output", "new_pre_cache", "new_cache_last_channel",
                                          "new_cache_last_time", "new_cache_last_channel_len"});
        platform::coreml::requireOutputs(decoder_->modelDescription(), "RNNT decoder", {"decoder", "h_out", "c_out"});
        platform::coreml::requireOutputs(joint_->modelDescription(), "RNNT joint", {"token_id"});
        requireChunkGeometry();
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    // The joint chooses among every id below the blank: a vocabulary of another model (fewer
    // pieces, ids that skip, more pieces) turns them into the wrong text or none.
    if (const auto problem = tokenizer->coverageProblem(RnntDecoder::blankId)) {
        throw ASRError::processingFailed("vocab.json: " + *problem);
    }
    // The decoder stops a chunk at the end-of-utterance id and the text drops the unknown piece;
    // either piece at an ordinary id would be printed into the transcript.
    static constexpr tavro::SpecialPiece kSpecials[] = {{"<unk>", 0}, {"<EOU>", RnntDecoder::eouId}};
    if (const auto problem = tavro::specialPiecesProblem(tokenizer->vocabulary(), kSpecials)) {
        throw ASRError::processingFailed("vocab.json: " + *problem);
    }

    std::shared_ptr<MLModel> fused;
    if (fusedSwitchOn()) {
        const fs::path fusedPath = folder / fusedModelFile;
        if (fs::exists(fusedPath)) {
            fused = MLModel::load(fusedPath, configuration_);
            logger_.info("VOCA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning(std::string("VOCA_EOU_FUSED=1 set but ") + fusedModelFile + " not found in " +
                            folder.string() + "; using reference decoder+joint path");
        }
    }
    auto rnnt = std::make_unique<RnntDecoder>(decoder_, joint_, fused);
    tokenizer_ = std::move(tokenizer);
    // The ids kept across a load read as text of the new vocabulary, as they would when decoded whole.
    accumulatedText_.clear();
    accumulatedText_.append(tokenizer_->vocabulary(), accumulatedTokenIds_);
    rnntDecoder_ = std::move(rnnt);
    caches_ = makeZeroCaches();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingEouAsrManager::requireChunkGeometry() const {
    // What every chunk feeds, as the chunk size fixes it: a model of another chunk size or export
    // is refused when it loads, naming the input.
    using platform::coreml::requireInputShape;
    const std::string geometry = "the " + std::string(modelSubdirectory(chunkSize_)) + " chunk geometry";
    const auto& encoder = streamingEncoder_->modelDescription();
    requireInputShape(encoder, "EOU encoder", "audio_signal", {1, 128, melFrames(chunkSize_)}, geometry);
    requireInputShape(encoder, "EOU encoder", "pre_cache", {1, 128, preCacheSize(chunkSize_)}, geometry);
    requireInputShape(encoder, "EOU encoder", "cache_last_channel", kChannelCacheShape, geometry);
    requireInputShape(encoder, "EOU encoder", "cache_last_time", kTimeCacheShape, geometry);
    const platform::coreml::Shape state{RnntDecoder::layers, 1, RnntDecoder::hiddenSize};
    requireInputShape(decoder_->modelDescription(), "RNNT decoder", "h_in", state, geometry);
    requireInputShape(decoder_->modelDescription(), "RNNT decoder", "c_in", state, geometry);
}

void StreamingEouAsrManager::appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, *audioConverter_, audioBuffer_);
}

std::string StreamingEouAsrManager::process(const platform::avfoundation::AVAudioPCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(audioBuffer, *audioConverter_, audioBuffer_);
    runChunkLoop();
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    runChunkLoop();
}

void StreamingEouAsrManager::runChunkLoop() {
    const auto window = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    while (audioBuffer_.size() >= window) {
        const Notifications notes = chunkStep(std::span<const float>(audioBuffer_.data(), window));
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(audioBuffer_.size(), shift)));
        notify(notes);
    }
}

std::unique_ptr<platform::coreml::MLFeatureProvider> StreamingEouAsrManager::encodeWindow(
    const AudioMelSpectrogram::FlatResult& mel) const {
    auto audioSignal = MLMultiArray::make({1, 128, mel.numFrames}, MLMultiArrayDataType::float32);
    audioSignal->assignFromDense(mel.mel.data());
    auto audioLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    audioLength->mutableData<std::int32_t>()[0] = mel.melLength;

    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"audio_signal", audioSignal},
        {"audio_length", audioLength},
        {"pre_cache", caches_.preCache},
        {"cache_last_channel", caches_.channel},
        {"cache_last_time", caches_.time},
        {"cache_last_channel_len", caches_.channelLen},
    });
    return streamingEncoder_->prediction(input);
}

StreamingEouAsrManager::Caches StreamingEouAsrManager::nextCaches(
    const platform::coreml::MLFeatureProvider& output) const {
    Caches next = caches_;
    // A cache goes back in as the next chunk's input: one of another shape, integers where floats
    // went in, or a value that is not finite (it would poison every later chunk) is the encoder's
    // fault, refused here rather than kept. Checked where the encoder left it, nothing copied.
    using platform::coreml::OutputName;
    static const OutputName preCacheName("EOU encoder", "new_pre_cache");
    static const OutputName channelName("EOU encoder", "new_cache_last_channel");
    static const OutputName timeName("EOU encoder", "new_cache_last_time");
    static const OutputName channelLenName("EOU encoder", "new_cache_last_channel_len");
    const auto take = [](MLMultiArrayPtr& slot, MLMultiArrayPtr array, const OutputName& name) {
        // Keeping the previous cache would feed this chunk's context in again as if it were new.
        if (!array) throw ASRError::processingFailed("EOU encoder: output \"" + name.output() + "\" is missing");
        try {
            platform::coreml::ModelOutput(array, name).requireLike(*slot);
        } catch (const platform::coreml::ModelOutputError& e) {
            throw ASRError::processingFailed(e.what());
        }
        slot = std::move(array);
    };
    take(next.preCache, output.multiArrayValue(preCacheName.output()), preCacheName);
    auto fromOutput = EncoderCacheManager::extractCachesFromOutput(output, channelName.output(), timeName.output(),
                                                                   channelLenName.output());
    take(next.channel, fromOutput.channel, channelName);
    take(next.time, fromOutput.time, timeName);
    take(next.channelLen, fromOutput.len, channelLenName);
    try {
        // The fill of the channel cache goes back in with it: it counts frames of that cache.
        const std::int64_t frames = next.channel->shape().size() > 2 ? next.channel->shape()[2] : 0;
        platform::coreml::IntegerValues(platform::coreml::ModelOutput(next.channelLen, channelLenName), 0, frames,
                                        "cache frames");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return next;
}

DecodeResult StreamingEouAsrManager::decodeEncoded(const platform::coreml::MLFeatureProvider& output) const {
    static const platform::coreml::OutputName encodedName("EOU encoder", "encoded_output");
    auto encoded = output.multiArrayValue(encodedName.output());
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");
    const int valid = validOutputLen(chunkSize_);
    // Fewer frames than a chunk yields would decode as silence without a word.
    try {
        platform::coreml::ModelOutput(encoded, encodedName)
            .require({1, platform::coreml::anyDim, platform::coreml::atLeast(valid)});
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return rnntDecoder_->decodeWithEOU(*encoded, 0, 0, valid);
}

void StreamingEouAsrManager::appendDecoded(const DecodeResult& decoded) {
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_ && !decoded.tokenIds.empty()) {
        accumulatedText_.append(tokenizer_->vocabulary(), decoded.tokenIds);
        for (int id : decoded.tokenIds) {
            auto piece = tokenizer_->piece(id);
            accumulatedRawTokenStrings_.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
        }
    }
    if (!decoded.tokenFrames.empty()) {
        const int valid = validOutputLen(chunkSize_);
        const int shift = shiftSamples(chunkSize_);
        const auto frameMs = static_cast<std::int64_t>(
            std::lround(static_cast<double>(shift) * 1000.0 / (static_cast<double>(valid) * sampleRate)));
        const std::int64_t baseFrame = static_cast<std::int64_t>(processedChunks_) * valid;
        for (int f : decoded.tokenFrames) accumulatedTokenTimestampsMs_.push_back((baseFrame + f) * frameMs);
    }
}

StreamingEouAsrManager::Notifications StreamingEouAsrManager::chunkStep(std::span<const float> window) {
    if (!streamingEncoder_ || !caches_.complete() || !rnntDecoder_) throw ASRError::notInitialized();

    auto mel = melProcessor_->computeFlat(window, 0.0f);
    const auto output = encodeWindow(mel);
    // The caches advance only together with a decoded chunk, so a failed window is retried from
    // the state it was first fed with.
    Caches next = nextCaches(*output);
    const DecodeResult decoded = decodeEncoded(*output);

    // Committed from here on; nothing below fails.
    caches_ = next;
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    const bool hasNewTokens = !decoded.tokenIds.empty();
    appendDecoded(decoded);

    Notifications notes;
    if (partialCallback_ && tokenizer_ && hasNewTokens) notes.partial = accumulatedText_.text();
    totalSamplesProcessed_ += shiftSamples(chunkSize_);

    const auto decision = evaluateEouDebounce(hasNewTokens, decoded.eouDetected, totalSamplesProcessed_,
                                              eouFirstDetectedAt_, eouDetected_, eouDebounceMs_, sampleRate);
    eouFirstDetectedAt_ = decision.anchor;
    if (decision.confirm) {
        eouDetected_ = true;
        const std::int64_t ms = totalSamplesProcessed_ * 1000 / sampleRate;
        logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(ms) + "ms)");
        accumulatedEouTimestampsMs_.push_back(ms);
        if (eouCallback_ && tokenizer_) notes.eou = notes.partial ? *notes.partial : accumulatedText_.text();
    }
    processedChunks_ += 1;
    return notes;
}

void StreamingEouAsrManager::notify(const Notifications& notes) const {
    if (notes.partial && partialCallback_) partialCallback_(*notes.partial);
    if (notes.eou && eouCallback_) eouCallback_(*notes.eou);
}

std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    Notifications notes;
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, chunkSamples(chunkSize_),
                                             [&](std::span<const float> window) { notes = chunkStep(window); });
    notify(notes);
    if (!tokenizer_) return {};
    std::string text = accumulatedText_.text();
    accumulatedTokenIds_.clear();
    accumulatedText_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Kept apart from the English Nemotron recognizer's reset: the same steps, over another class's members.
void StreamingEouAsrManager::resetLocked() noexcept {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedText_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    try {
        caches_ = makeZeroCaches();
    } catch (...) {
        // Keeps the caches as they were; the next load makes new ones.
    }
    if (rnntDecoder_) {
        try {
            rnntDecoder_->resetState();
        } catch (...) {
        }
    }
}

void StreamingEouAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    resetLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    caches_ = {};
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        throw std::invalid_argument("silence duration must be finite and not negative");
    }
    // The caller's number sizes the buffer: ten minutes is far past any pause that ends an
    // utterance, and far below an allocation that fails.
    if (seconds > maxInjectedSilenceSeconds) {
        throw std::invalid_argument("silence duration must be at most " + std::to_string(maxInjectedSilenceSeconds) +
                                    " seconds");
    }
    std::lock_guard lock(mutex_);
    const auto count = static_cast<std::size_t>(std::trunc(seconds * sampleRate));
    audioBuffer_.insert(audioBuffer_.end(), count, 0.0f);
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return tokenizer_ ? accumulatedText_.text() : std::string();
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

std::size_t StreamingEouAsrManager::tokensConvertedToText() const {
    std::lock_guard lock(mutex_);
    return accumulatedText_.convertedIds();
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(int value) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = value;
}

MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void StreamingEouAsrManager::setConfiguration(MLModelConfiguration configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
}

}  // namespace vocalith
