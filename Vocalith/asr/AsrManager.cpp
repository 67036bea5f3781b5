#include "asr/AsrManager.hpp"

#include <cmath>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "avfoundation/AVAudioFile.hpp"
#include "runtime/MLArrayCache.hpp"

namespace vocalith {

using platform::coreml::MLMultiArrayDataType;

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)),
      punctuationTokenIds_(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end()) {
    if (models) install(*models);
    // The one-window path always presents these shapes; have them ready without making the caller wait.
    startBackground([emitter = progressEmitter_] { emitter->ensureSession(); });
    startBackground([] {
        sharedMLArrayCache().prewarm({
            {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
            {{1}, MLMultiArrayDataType::int32},
            {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32},
        });
    });
}

AsrManager::~AsrManager() {
    std::lock_guard lock(backgroundMutex_);
    background_.clear();  // joins
}

void AsrManager::startBackground(std::function<void()> task) {
    std::lock_guard lock(backgroundMutex_);
    // Finished tasks are joined here, so repeated resets do not pile up threads.
    std::erase_if(background_, [](const BackgroundTask& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    background_.push_back({done, std::jthread([task = std::move(task), done] {
                               task();
                               done->store(true);
                           })});
}

void AsrManager::install(const AsrModels& models) {
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = models.vocabulary;
    punctuationTokenIds_ = ASRConstants::punctuationTokenIds(vocabulary_);
}

void AsrManager::loadModels(const AsrModels& models) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading AsrManager with provided models");
    install(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    std::lock_guard lock(mutex_);
    // A clone of an unloaded manager could not decode anything; callers fall back to this one.
    if (!asrModels_) return nullptr;
    return std::make_unique<AsrManager>(config_, asrModels_);
}

void AsrManager::reset() {
    startBackground([] { sharedMLArrayCache().clear(); });
}

void AsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    asrModels_.reset();
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
    startBackground([] { sharedMLArrayCache().clear(); });
    logger_.info("AsrManager resources cleaned up");
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    return asrModels_;
}

Vocabulary AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}

std::set<int> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return punctuationTokenIds_;
}

int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

bool AsrManager::melChunkContext() const {
    std::lock_guard lock(mutex_);
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    return !(asrModels_ && asrModels_->version == AsrModelVersion::v3);
}

bool AsrManager::isAvailableLocked() const {
    if (!decoderModel_ || !jointModel_) return false;
    if (!asrModels_ || asrModels_->version == AsrModelVersion::tdtCtc110m) return preprocessorModel_ != nullptr;
    return preprocessorModel_ && encoderModel_;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isAvailableLocked();
}

const platform::coreml::MLPredictionOptions& AsrManager::predictionOptions() {
    if (!predictionOptions_) predictionOptions_.emplace();
    return *predictionOptions_;
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    std::lock_guard lock(mutex_);
    const bool long_ = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    if (long_) progressEmitter_->ensureSession();
    try {
        ASRResult result = transcribeWithState(samples, decoderState, language);
        if (long_) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (long_) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

ASRResult AsrManager::transcribe(const platform::avfoundation::AVAudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    std::lock_guard lock(mutex_);
    std::vector<float> samples = audioConverter_.isTargetFormat(buffer.format())
                                     ? AudioConverter::extractFloatArray(buffer)
                                     : audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
    return transcribe(samples, decoderState, language);
}

std::int64_t AsrManager::estimatedSampleCount(double fileSampleRate, std::int64_t fileFrames, int targetSampleRate) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(targetSampleRate) / fileSampleRate * static_cast<double>(fileFrames)));
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    std::lock_guard lock(mutex_);
    if (config_.streamingEnabled) {
        std::int64_t estimate;
        {
            platform::avfoundation::AVAudioFile file(url.string());
            // The container's estimate decides the road; counting a compressed file would decode it twice.
            estimate = estimatedSampleCount(file.processingFormat().sampleRate(),
                                            static_cast<std::int64_t>(file.estimatedLength()), config_.sampleRate);
        }
        if (estimate > config_.streamingThreshold) return transcribeDiskBacked(url, language);
    }
    return transcribe(audioConverter_.resampleAudioFile(url), decoderState, language);
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language) {
    if (!isAvailableLocked()) throw ASRError::notInitialized();
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto start = std::chrono::steady_clock::now();
    if (n > ASRConstants::maxModelSamples) return transcribeLongAudio(samples, start, language);

    // Whole encoder frames when they still fit one window (239361..240000 samples stay as they are).
    std::vector<float> window = samples;
    const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
    const std::int64_t aligned = (n + frame - 1) / frame * frame;
    std::int64_t originalLength = n;
    if (aligned > n && aligned <= ASRConstants::maxModelSamples) {
        window.resize(static_cast<std::size_t>(aligned), 0.0f);
        originalLength = aligned;
    }
    window.resize(ASRConstants::maxModelSamples, 0.0f);

    InferenceResult result = executeMLInferenceWithTimings(window, static_cast<int>(originalLength), std::nullopt,
                                                           decoderState, 0, true, 0, language, std::nullopt,
                                                           std::nullopt);
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const TdtHypothesis& h = result.hypothesis;
    return processTranscriptionResult(h.tokenIds, h.timestamps, h.tokenConfidences, h.tokenDurations,
                                      result.encoderSequenceLength, n, processingTime);
}

}  // namespace vocalith
