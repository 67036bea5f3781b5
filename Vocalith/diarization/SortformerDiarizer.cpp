#include "diarization/SortformerDiarizer.hpp"

#include <algorithm>
#include <cmath>

#include "diarization/SortformerError.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "foundation/TaskCancellation.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

namespace {
constexpr std::int64_t kFFT = 512;

DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig c, std::int64_t n) {
    c.numSpeakers = n;
    return c;
}
}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_),
      timeline_(std::make_unique<DiarizerTimeline>(withSpeakers(std::move(timelineConfig), config_.numSpeakers))),
      state_(config_),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                                                            AudioMelSpectrogram::LogFloorMode::additive, false)) {
    resetMelStreamLocked();
}

SortformerDiarizer::~SortformerDiarizer() = default;

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::coreml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    models.checkConfigMatch(config_);
    const double took = models.compilationDuration;
    {
        std::lock_guard l(lock_);
        models_.emplace(std::move(models));
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    }
    logger_.info("Sortformer initialized in " + formatNumber("%.2f", took) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    models.checkConfigMatch(config_);
    std::lock_guard l(lock_);
    models_.emplace(std::move(models));
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.info("Sortformer initialized with pre-loaded models");
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard l(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard l(lock_);
    return numFramesProcessed_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard l(lock_);
    return state_;
}

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    audioBuffer_.clear();
    startFeat_ = melFramesEmitted_ = realSamplesReceived_ = melStreamChunks_ = 0;
    lastAudioSample_ = 0.0f;
    melInputExhausted_ = warnedDroppedAudio_ = false;
    audioBuffer_.insert(audioBuffer_.end(), kFFT / 2, 0.0f);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    featureBuffer_.reserve(static_cast<std::size_t>((2 * config_.chunkLen + config_.chunkLeftContext +
                                                     config_.chunkRightContext) *
                                                    config_.subsamplingFactor * config_.melFeatures));
}

std::vector<float> SortformerDiarizer::normalizeSamples(const std::vector<float>& samples,
                                                        std::optional<double> sourceRate) const {
    const double target = static_cast<double>(config_.sampleRate);
    if (!sourceRate || *sourceRate == target) return samples;
    if (samples.empty()) return {};
    return AudioConverter(target).resample(samples, *sourceRate);
}

void SortformerDiarizer::appendLocked(const std::vector<float>& samples) {
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
            warnedDroppedAudio_ = true;
        }
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeaturesLocked();
}

void SortformerDiarizer::addAudio(const std::vector<float>& samples) {
    std::lock_guard l(lock_);
    appendLocked(samples);
}

void SortformerDiarizer::addAudio(const std::vector<float>& samples, std::optional<double> sourceSampleRate) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard l(lock_);
    appendLocked(normalized);
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    const std::int64_t halfWindow = config_.melWindow / 2;
    if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
    const std::int64_t ready = (realSamplesReceived_ - halfWindow) / config_.melStride + 1;
    if (ready > melFramesEmitted_) emitMelFramesLocked(ready - melFramesEmitted_);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t n) {
    const auto r = melSpectrogram_->computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                          AudioMelSpectrogram::PaddingMode::prePadded,
                                                          static_cast<int>(n));
    featureBuffer_.insert(featureBuffer_.end(), r.mel.begin(),
                          r.mel.begin() + static_cast<std::ptrdiff_t>(n * config_.melFeatures));
    const std::int64_t consumed = std::min<std::int64_t>(n * config_.melStride, static_cast<std::int64_t>(audioBuffer_.size()));
    if (consumed > 0) lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
    melFramesEmitted_ += n;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0) return;
    const std::int64_t total = (realSamplesReceived_ + kFFT - config_.melWindow) / config_.melStride + 1;
    if (total <= melFramesEmitted_) return;
    const float preemph = melSpectrogram_->preemph();
    const float last = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
    // A pad that pre-emphasis turns into zeros, as the whole-recording padding is.
    float v = last;
    for (std::int64_t k = 1; k <= kFFT / 2; ++k) {
        if (preemph != 0.0f && !audioBuffer_.empty()) {
            v *= preemph;
            audioBuffer_.push_back(v);
        } else {
            audioBuffer_.push_back(0.0f);
        }
    }
    emitMelFramesLocked(total - melFramesEmitted_);
}

std::optional<std::pair<std::vector<float>, std::int64_t>> SortformerDiarizer::getNextChunkFeaturesLocked() {
    const std::int64_t F = config_.melFeatures, sub = config_.subsamplingFactor;
    const std::int64_t core = sub * config_.chunkLen, left = sub * config_.chunkLeftContext,
                       right = sub * config_.chunkRightContext;
    const std::int64_t frames = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    const std::int64_t end = std::min(frames, startFeat_ + core);
    if (startFeat_ >= end || frames < end + right) return std::nullopt;
    const std::int64_t from = startFeat_ - std::min(startFeat_, left);
    std::vector<float> chunk(featureBuffer_.begin() + from * F, featureBuffer_.begin() + (end + right) * F);
    startFeat_ = end;
    if (end - left >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + (end - left) * F);
        startFeat_ = left;
    }
    return std::make_pair(std::move(chunk), end + right - from);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked() {
    if (!models_) throw SortformerError::notInitialized();
    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
    std::vector<float> confirmed, tentative;
    std::int64_t confirmedFrames = 0;
    while (auto chunk = getNextChunkFeaturesLocked()) {
        platform::foundation::TaskCancellation::checkCancellation();
        auto out = models_->runMainModel(chunk->first, chunk->second, state_.spkcache, state_.spkcacheLength,
                                         state_.fifo, state_.fifoLength, config_);
        const std::size_t keep = std::min(out.chunkEmbeddings.size(),
                                          static_cast<std::size_t>(std::max<std::int64_t>(0, D * out.chunkLength)));
        out.chunkEmbeddings.resize(keep);
        auto r = stateUpdater_.streamingUpdate(state_, out.chunkEmbeddings, out.predictions,
                                               melStreamChunks_ < 1 ? 0 : config_.chunkLeftContext,
                                               config_.chunkRightContext);
        confirmed.insert(confirmed.end(), r.confirmed.begin(), r.confirmed.end());
        confirmedFrames += static_cast<std::int64_t>(r.confirmed.size()) / S;
        tentative = std::move(r.tentative);
        ++diarizerChunkIndex_;
        ++melStreamChunks_;
    }
    if (confirmed.empty()) return std::nullopt;
    DiarizerChunkResult result;
    result.startFrame = numFramesProcessed_;
    result.finalizedPredictions = std::move(confirmed);
    result.finalizedFrameCount = confirmedFrames;
    result.tentativeFrameCount = static_cast<std::int64_t>(tentative.size()) / S;
    result.tentativePredictions = std::move(tentative);
    return result;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    auto chunk = makeStreamingChunkLocked();
    if (!chunk) return std::nullopt;
    numFramesProcessed_ += chunk->finalizedFrameCount;
    return timeline_->addChunk(*chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard l(lock_);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(const std::vector<float>& samples,
                                                                  std::optional<double> sourceSampleRate) {
    std::lock_guard l(lock_);
    if (melInputExhausted_) {
        appendLocked({});  // the one-time warning
        return std::nullopt;
    }
    appendLocked(normalizeSamples(samples, sourceSampleRate));
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard l(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    padAndEmitRemainingMelLocked();
    std::vector<float> collected, tentative;
    bool ran = false;
    while (auto r = makeStreamingChunkLocked()) {
        ran = true;
        collected.insert(collected.end(), r->finalizedPredictions.begin(), r->finalizedPredictions.end());
        numFramesProcessed_ += r->finalizedFrameCount;
        tentative = std::move(r->tentativePredictions);
    }
    if (!ran) tentative = timeline_->tentativePredictions();
    collected.insert(collected.end(), tentative.begin(), tentative.end());
    numFramesProcessed_ += static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!collected.empty()) update = timeline_->addPredictions(collected, {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void SortformerDiarizer::reset() {
    std::lock_guard l(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard l(lock_);
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace vocalith
