#include "streaming/UnifiedAsrManager.hpp"

#include <algorithm>

#include "asr/ASRError.hpp"
#include "asr/ChunkProcessor.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "models/RecognitionModelNames.hpp"
#include "runtime/AudioSampleSource.hpp"

namespace vocalith {

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration.value_or(defaultUnifiedConfiguration())) {}

void UnifiedAsrManager::loadModels(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    UnifiedModels::LoadSpec spec;
    spec.loadingText = "Loading Parakeet Unified offline CoreML models from ";
    spec.encoderFile = std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_));
    spec.precision = encoderPrecision_;
    spec.configuration = mlConfiguration_;
    spec.config = config_;
    spec.melWindowSamples = 15 * layout_.config.sampleRate;
    spec.loadedText = "Parakeet Unified offline models loaded (15 s window, 2 s overlap).";
    models_.load(folder, spec, logger_);
}

void UnifiedAsrManager::loadModels(std::optional<std::filesystem::path> to,
                                   std::optional<platform::coreml::MLModelConfiguration> configuration,
                                   const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
    UnifiedModels::loadWithRecovery(to, std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_)),
                                    variant, progressHandler,
                                    [&](const std::filesystem::path& folder) { loadModels(folder); });
}

std::vector<float> UnifiedAsrManager::engineSamples(const platform::avfoundation::AVAudioPCMBuffer& buffer) const {
    return audioConverter_.resampleBuffer(buffer);
}

std::vector<UnifiedDecodedToken> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples,
                                                                     std::int64_t chunkStart, std::int64_t chunkEnd) {
    if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
    const auto out = encodeUnifiedWindow(models_, samples, chunkStart, chunkEnd - chunkStart, 15 * config_.sampleRate);
    models_.rnntDecoder->resetToZeroState();  // no state crosses windows
    const auto emissions =
        models_.rnntDecoder->decode(*out.encoded, {0, std::max<std::int64_t>(0, out.validFrames)},
                                    chunkStart / config_.frameSamples);
    std::vector<UnifiedDecodedToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& e : emissions) tokens.push_back({e.token, e.frame, e.prob, 0});
    return tokens;
}

std::vector<UnifiedDecodedToken> UnifiedAsrManager::decodedTokens(const std::vector<float>& samples) {
    const ChunkProcessor merger =
        ChunkProcessor::over(std::make_shared<ArrayAudioSampleSource>(samples), static_cast<std::int64_t>(samples.size()));
    const auto& vocabulary = models_.tokenizer->vocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

    ChunkProcessor::TokenList merged;
    const auto total = static_cast<std::int64_t>(samples.size());
    for (const auto start : layout_.chunkStarts(total)) {
        const auto window = transcribeWindow(samples, start, std::min(total, start + layout_.windowSamples()));
        ChunkProcessor::TokenList list;
        for (const auto& t : window) {
            list.push_back({static_cast<int>(t.token), static_cast<int>(t.timestamp), t.confidence, 0});
        }
        merged = merged.empty() ? std::move(list) : merger.mergeChunks(merged, list, spliceSafe, caseVariants);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    merged = merger.collapseSeamWordDuplicates(merged, vocabulary);
    std::vector<UnifiedDecodedToken> out;
    out.reserve(merged.size());
    for (const auto& t : merged) out.push_back({t.token, t.timestamp, t.confidence, 0});
    return out;
}

std::string UnifiedAsrManager::textOf(const std::vector<UnifiedDecodedToken>& tokens) const {
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (const auto& t : tokens) ids.push_back(static_cast<int>(t.token));
    return models_.tokenizer->decode(ids);
}

void UnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    if (!session) return;
    std::lock_guard lock(mutex_);
    const auto terms = session->termCount();
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

std::string UnifiedAsrManager::rescoreIfConfigured(const std::string& text,
                                                   const std::vector<UnifiedDecodedToken>& merged,
                                                   const std::vector<float>& samples) {
    if (!vocabularyBoosting_ || !models_.tokenizer) return text;
    const double rate = static_cast<double>(config_.sampleRate);
    const auto timings = tokenTimings(merged, static_cast<double>(config_.frameSamples) / rate,
                                      models_.tokenizer->vocabulary(), static_cast<double>(samples.size()) / rate);
    const auto output = vocabularyBoosting_->rescore(text, timings, samples);
    return output ? output->text : text;
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokens = decodedTokens(samples);
    return rescoreIfConfigured(textOf(tokens), tokens, samples);
}

std::string UnifiedAsrManager::transcribe(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    return transcribe(engineSamples(buffer));
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokens = decodedTokens(samples);
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const double clip = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    auto timings = tokenTimings(tokens, secondsPerFrame, models_.tokenizer->vocabulary(), clip);
    auto text = textOf(tokens);
    if (vocabularyBoosting_) {
        if (const auto output = vocabularyBoosting_->rescore(text, timings, samples)) text = output->text;
    }
    return {std::move(text), std::move(timings)};
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<UnifiedDecodedToken>& tokens,
                                                         double secondsPerFrame, const Vocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    return unifiedTokenTimings(tokens, secondsPerFrame, vocabulary, clipDuration);
}

void UnifiedAsrManager::appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    auto samples = engineSamples(buffer);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

std::string UnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokens = decodedTokens(bufferedSamples_);  // on failure the buffer is kept
    auto text = rescoreIfConfigured(textOf(tokens), tokens, bufferedSamples_);
    bufferedSamples_.clear();
    lastTranscript_ = text;
    if (partialCallback_) partialCallback_(text);
    return text;
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->resetToZeroState();
}

void UnifiedAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    try {
        reset();
    } catch (...) {
    }
    models_.clear();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

std::size_t UnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return bufferedSamples_.size();
}

}  // namespace vocalith
