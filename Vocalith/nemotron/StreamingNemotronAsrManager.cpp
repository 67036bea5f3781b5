#include "nemotron/StreamingNemotronAsrManager.hpp"

#include <algorithm>
#include <map>

#include "asr/ASRError.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/ModelOutput.hpp"
#include "nemotron/NemotronModelCheck.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/CoreMLNames.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "streaming/StreamingAsrUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;

namespace {

std::int32_t toInt32(std::int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw ASRError::processingFailed("value does not fit a 32-bit integer");
    return static_cast<std::int32_t>(v);
}

const char* kProbeZeroMessage =
    "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not instantiate "
    "(see CoreML ANEProgramProcessRequestDirect status=0x12). This is a known cold-start failure on some devices; "
    "re-download or update the encoder model.";

}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : audioConverter_(std::make_unique<AudioConverter>(std::nullopt, false)),
      requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration ? *configuration : MLModelConfigurationUtils::defaultConfiguration()) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

void StreamingNemotronAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

void StreamingNemotronAsrManager::loadModels(const fs::path& modelFolder) {
    std::lock_guard lock(mutex_);
    loadModelsLocked(modelFolder);
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

std::shared_ptr<MLModel> StreamingNemotronAsrManager::loadChecked(const fs::path& bundle) const {
    auto model = MLModel::load(bundle, mlConfiguration_);
    NemotronModelCheck::requireAgreement(*model, NemotronModelCheck::englishModelMismatch(*model, config_),
                                         bundle.filename().string());
    return model;
}

void StreamingNemotronAsrManager::loadModelsLocked(const fs::path& folder) {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    // Nothing of an earlier folder may stay in use beside this one's models.
    dropModels();

    const fs::path metadata = folder / "metadata.json";
    if (fs::exists(metadata)) {
        NemotronStreamingConfig read(metadata);
        NemotronModelCheck::requireValidMetadata(read.validate());
        config_ = std::move(read);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    } else {
        // A folder without the file has the defaults, checked against its models like a file's
        // values: never the geometry of a folder loaded before it.
        config_ = NemotronStreamingConfig{};
    }
    melExtractor_ = NemotronMelExtractor::make(static_cast<int>(config_.melFeatures));
    encoder_ = loadChecked(folder / "encoder" / "encoder_int8.mlmodelc");
    decoder_ = loadChecked(folder / "decoder.mlmodelc");
    joint_ = loadChecked(folder / "joint.mlmodelc");
    const fs::path fused = folder / "decoder_joint.mlmodelc";
    if (fs::exists(fused)) {
        decoderJoint_ = loadChecked(fused);
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    }
    auto tokenizer = std::make_unique<Tokenizer>(folder / "tokenizer.json");
    NemotronModelCheck::requireVocabulary(*tokenizer, config_.vocabSize, config_.blankIdx);
    tokenizer_ = std::move(tokenizer);
    // Ids kept across a load read as text of the new vocabulary, as they would when decoded whole.
    accumulatedText_.clear();
    accumulatedText_.append(tokenizer_->vocabulary(), accumulatedTokenIds_);
    resetStates();
    if (!encoderProducesNonZeroOutput()) throw ASRError::encoderInstantiationFailed(kProbeZeroMessage);
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() const {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    auto mel = MLMultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
    float* values = mel->mutableData<float>();
    for (std::int64_t k = 0; k < mel->count(); ++k) values[k] = static_cast<float>(k % 17) * 0.01f + 0.1f;
    auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    melLength->mutableData<std::int32_t>()[0] = toInt32(config_.totalMelFrames);
    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"mel", mel},
        {"mel_length", melLength},
        {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_},
        {"cache_len", cacheLen_},
    });
    auto output = encoder_->prediction(input);
    auto encoded = output->multiArrayValue("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    try {
        // NaN counts as output here; the chunks refuse it.
        const auto values = platform::coreml::ModelOutput(encoded, "Nemotron encoder", "encoded")
                                .values<float>({1, config_.encoderDim, platform::coreml::anyDim});
        for (std::int64_t k = 0; k < values.count(); ++k) {
            if (values.flat(k) != 0.0f) return true;
        }
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return false;
}

void StreamingNemotronAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    auto initial = NemotronTensorHelpers::initialState(config_.cacheChannelShape, config_.cacheTimeShape,
                                                       config_.decoderLayers, config_.decoderHidden);
    cacheChannel_ = std::move(initial.cacheChannel);
    cacheTime_ = std::move(initial.cacheTime);
    cacheLen_ = std::move(initial.cacheLen);
    melCache_.reset();
    hState_ = std::move(initial.h);
    cState_ = std::move(initial.c);
    lastToken_ = toInt32(config_.blankIdx);
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::dropModels() noexcept {
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
}

// Kept apart from the end-of-utterance recognizer's reset: the same steps, over another class's members.
void StreamingNemotronAsrManager::resetLocked() noexcept {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedText_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetStates();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
}

void StreamingNemotronAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    resetLocked();
    dropModels();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, *audioConverter_, audioBuffer_);
}

void StreamingNemotronAsrManager::requireModels() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

std::string StreamingNemotronAsrManager::process(const platform::avfoundation::AVAudioPCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    requireModels();
    StreamingAsrUtils::appendAudio(audioBuffer, *audioConverter_, audioBuffer_);
    drainCompleteChunks();
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireModels();
    drainCompleteChunks();
}

void StreamingNemotronAsrManager::drainCompleteChunks() {
    const auto window = static_cast<std::size_t>(config_.chunkSamples());
    while (window > 0 && audioBuffer_.size() >= window) {
        processChunk(std::span<const float>(audioBuffer_.data(), window));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(window));
    }
}

std::string StreamingNemotronAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) throw ASRError::notInitialized();
    requireModels();
    // Audio appended without processing may hold several chunks: none of it is dropped.
    drainCompleteChunks();
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, static_cast<int>(config_.chunkSamples()),
                                             [this](std::span<const float> window) { processChunk(window); });
    std::string text = accumulatedText_.text();
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenTimings_.clear();
    accumulatedTokenIds_.clear();
    accumulatedText_.clear();
    return text;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    std::string text = finish();
    return {std::move(text), lastFinishTokenTimings_};
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return tokenizer_ ? accumulatedText_.text() : std::string();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::vector<int> StreamingNemotronAsrManager::accumulatedTokenIds() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenIds_;
}

std::size_t StreamingNemotronAsrManager::tokensConvertedToText() const {
    std::lock_guard lock(mutex_);
    return accumulatedText_.convertedIds();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::lastFinishTokenTimings() const {
    std::lock_guard lock(mutex_);
    return lastFinishTokenTimings_;
}

std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int32_t StreamingNemotronAsrManager::lastToken() const {
    std::lock_guard lock(mutex_);
    return lastToken_;
}

std::size_t StreamingNemotronAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

bool StreamingNemotronAsrManager::hasFusedDecoderJoint() const {
    std::lock_guard lock(mutex_);
    return decoderJoint_ != nullptr;
}

MLMultiArrayPtr StreamingNemotronAsrManager::cacheLen() const {
    std::lock_guard lock(mutex_);
    return cacheLen_;
}

MLMultiArrayPtr StreamingNemotronAsrManager::melCache() const {
    std::lock_guard lock(mutex_);
    return melCache_;
}

}  // namespace vocalith
