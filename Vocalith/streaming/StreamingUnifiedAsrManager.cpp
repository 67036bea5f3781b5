#include "streaming/StreamingUnifiedAsrManager.hpp"

#include <algorithm>
#include <string_view>
#include <cmath>
#include <utility>

#include "asr/ASRError.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "models/RecognitionModelNames.hpp"
#include "streaming/UnifiedTokenTimings.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      windower_{config},
      mlConfiguration_(configuration.value_or(defaultUnifiedConfiguration())) {}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::loadModels(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    UnifiedModels::LoadSpec spec;
    spec.loadingText = "Loading Parakeet Unified CoreML models from ";
    spec.encoderFile = ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix());
    spec.precision = encoderPrecision_;
    spec.configuration = mlConfiguration_;
    spec.config = config_;
    spec.melWindowSamples = config_.windowSamples();
    spec.loadedText = "Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).";
    models_.load(folder, spec, logger_);
}

void StreamingUnifiedAsrManager::loadModels(std::optional<std::filesystem::path> to,
                                            std::optional<platform::coreml::MLModelConfiguration> configuration,
                                            const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    std::optional<std::string> variant;
    if (encoderPrecision_ == UnifiedEncoderPrecision::fp16) variant = "fp16";
    UnifiedModels::loadWithRecovery(to,
                                    ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_,
                                                                                      config_.contextSuffix()),
                                    variant, progressHandler,
                                    [&](const std::filesystem::path& folder) { loadModels(folder); });
}

void StreamingUnifiedAsrManager::appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    appendSamples(audioConverter_.resampleBuffer(buffer));
}

void StreamingUnifiedAsrManager::appendSamples(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples.begin(), samples.end());
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    if (!session) return;
    std::lock_guard lock(mutex_);
    const auto terms = session->termCount();
    vocabularyBoosting_ = std::move(session);
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                       bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t i = timings.size(); i-- > 0;) {
        if (!timings[i].token.empty() && timings[i].token.front() == ' ') {
            if (i > 0) return i;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> out;
    for (const auto& t : timings) {
        if (t.startTime < segmentStartSeconds) continue;
        out.emplace_back(t.token, t.tokenId, std::max(0.0, t.startTime - segmentStartSeconds),
                         std::max(0.0, t.endTime - segmentStartSeconds), t.confidence);
    }
    return out;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    const double rate = static_cast<double>(config_.sampleRate);
    if (vocabTimings_.empty()) {
        const auto surplus = static_cast<std::int64_t>(vocabAudio_.size()) - config_.windowSamples();
        if (surplus > 0) {
            vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + surplus);
            vocabAudioGlobalStart_ += surplus;
        }
        return;
    }
    if (!force && static_cast<double>(vocabAudio_.size()) < rate * vocabSegmentSeconds) return;
    const auto cut = vocabSegmentCut(vocabTimings_, force);
    if (!cut) return;
    const std::vector<TokenTiming> segment(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
    std::string segmentText;
    for (const auto& t : segment) segmentText += t.token;
    const auto local = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / rate);
    std::string newText = segmentText;
    // A timing before the held audio cannot be rescored against it: the segment stays as decoded.
    if (local.size() == *cut) {
        if (const auto output = vocabularyBoosting_->rescore(segmentText, local, vocabAudio_)) {
            newText = (!segmentText.empty() && segmentText.front() == ' ' ? " " : "") + output->text;
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
    if (!vocabTimings_.empty()) {
        const auto keepFrom =
            static_cast<std::int64_t>(std::floor((vocabTimings_.front().startTime - vocabPreRollSeconds) * rate));
        if (vocabAudioGlobalStart_ < keepFrom) {
            const auto drop = std::min<std::int64_t>(static_cast<std::int64_t>(vocabAudio_.size()),
                                                     keepFrom - vocabAudioGlobalStart_);
            vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + drop);
            vocabAudioGlobalStart_ += drop;
        }
    } else {
        vocabAudioGlobalStart_ += static_cast<std::int64_t>(vocabAudio_.size());
        vocabAudio_.clear();
    }
    if (newText != segmentText) notifyPartial();
}

void StreamingUnifiedAsrManager::requireModels(bool tokenizerToo) const {
    if ((tokenizerToo && !models_.tokenizer) || !models_.melExtractor || !models_.encoder || !models_.decoder ||
        !models_.jointDecision) {
        throw ASRError::notInitialized();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireModels(false);
    for (;;) {
        const auto plan =
            windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), false);
        if (!plan) {
            maybeRescoreSegment(false);
            return;
        }
        processWindow(*plan);
        trimSamples();
    }
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    requireModels(true);
    for (;;) {
        const auto plan = windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), true);
        if (!plan) break;
        processWindow(*plan);
        trimSamples();
    }
    maybeRescoreSegment(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan& plan) {
    if (!models_.melExtractor || !models_.encoder) throw ASRError::notInitialized();
    const auto localStart = plan.startSample - samplesGlobalStart_;
    const auto localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()) || localEnd < localStart) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    const auto out = encodeUnifiedWindow(models_, samples_, localStart, localEnd - localStart, config_.windowSamples());

    const auto first = windower_.decodedFrames - plan.startFrame;
    const auto last = out.validFrames - plan.trailingContextFrames;
    std::vector<UnifiedRnntDecoder::Emission> emissions;
    if (first >= 0 && last > first) {
        windower_.decodedFrames = plan.startFrame + last;
        if (models_.rnntDecoder) emissions = models_.rnntDecoder->decode(*out.encoded, {first, last}, plan.startFrame);
    }
    for (const auto& e : emissions) accumulatedTokenIds_.push_back(e.token);
    if (models_.tokenizer) {
        const double secondsPerFrame =
            static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
        const auto& vocabulary = models_.tokenizer->vocabulary();
        for (const auto& e : emissions) {
            if (!appendUnifiedTokenTiming(pendingTokenTimings_, e.token, e.frame, e.prob, secondsPerFrame, vocabulary)) {
                continue;
            }
            if (vocabularyBoosting_) {
                appendUnifiedTokenTiming(vocabTimings_, e.token, e.frame, e.prob, secondsPerFrame, vocabulary);
            } else {
                transcriptCache_ += pendingTokenTimings_.back().token;
            }
        }
    }
    ++processedChunks_;
    if (!emissions.empty()) notifyPartial();
}

void StreamingUnifiedAsrManager::trimSamples() {
    const auto keepFrom = windower_.consumedSamples - config_.windowSamples();
    if (samplesGlobalStart_ < keepFrom) {
        const auto drop = keepFrom - samplesGlobalStart_;
        if (drop <= static_cast<std::int64_t>(samples_.size())) {
            samples_.erase(samples_.begin(), samples_.begin() + drop);
            samplesGlobalStart_ = keepFrom;
        }
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    std::string text;
    currentTranscript(text);
    return text;
}

void StreamingUnifiedAsrManager::currentTranscript(std::string& out) const {
    // Built once, trimmed where it lies: a partial late in a stream copies its text, nothing more.
    // The trimmed view stays inside the text even when nothing is kept: its offset is read below.
    const auto trimmed = [](std::string_view text) { return tavro::trimmedAscii(text, " \t"); };
    if (!vocabularyBoosting_) {
        out.assign(trimmed(transcriptCache_));
        return;
    }
    out = rescoredTranscript_;
    for (const auto& t : vocabTimings_) out += t.token;
    const auto kept = trimmed(out);
    const auto from = static_cast<std::size_t>(kept.data() - out.data());
    out.resize(from + kept.size());
    out.erase(0, from);
}

void StreamingUnifiedAsrManager::notifyPartial() {
    if (!partialCallback_) return;
    currentTranscript(partialText_);
    partialCallback_(partialText_);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    samplesGlobalStart_ = 0;
    processedChunks_ = 0;
    windower_.consumedSamples = 0;
    windower_.decodedFrames = 0;
    windower_.finalFlushEmitted = false;
    if (models_.rnntDecoder) models_.rnntDecoder->resetToZeroState();
}

void StreamingUnifiedAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    try {
        reset();
    } catch (...) {
    }
    models_.clear();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

std::int64_t StreamingUnifiedAsrManager::heldSampleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(samples_.size());
}

std::int64_t StreamingUnifiedAsrManager::vocabAudioGlobalStart() const {
    std::lock_guard lock(mutex_);
    return vocabAudioGlobalStart_;
}

std::size_t StreamingUnifiedAsrManager::vocabAudioCount() const {
    std::lock_guard lock(mutex_);
    return vocabAudio_.size();
}

std::int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
    std::lock_guard lock(mutex_);
    return samplesGlobalStart_;
}

}  // namespace vocalith
