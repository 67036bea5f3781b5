#include "streaming/SlidingWindowAsrManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {

// Shared between the manager and its streams, so a stream that outlives the manager stays safe.
struct SlidingWindowUpdateStream::Link {
    std::mutex mutex;
    SlidingWindowAsrManager* manager = nullptr;
    std::shared_ptr<SlidingWindowUpdateStream>* current = nullptr;
    std::mutex* managerMutex = nullptr;
};

std::optional<SlidingWindowTranscriptionUpdate> SlidingWindowUpdateStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || finished_; });
    if (queue_.empty()) return std::nullopt;
    auto update = std::move(queue_.front());
    queue_.pop_front();
    return update;
}

bool SlidingWindowUpdateStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void SlidingWindowUpdateStream::yield(SlidingWindowTranscriptionUpdate update) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    queue_.push_back(std::move(update));
    ready_.notify_all();
}

void SlidingWindowUpdateStream::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    ready_.notify_all();
}

void SlidingWindowUpdateStream::terminate() {
    finish();
    // Only the stream that is still current clears the manager's continuation; an older one
    // ending must not cut off its replacement.
    std::lock_guard linkLock(link_->mutex);
    if (link_->manager == nullptr) return;
    std::lock_guard managerLock(*link_->managerMutex);
    if (link_->current->get() == this) link_->current->reset();
}

namespace {

std::string joinedWithSpace(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

// `a` joined with `b` in place: a transcript that grows all stream long is not copied to grow.
void appendWithSpace(std::string& a, const std::string& b) {
    if (b.empty()) return;
    if (!a.empty()) a += ' ';
    a += b;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (c == ' ') {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string normalisedWord(const std::string& word) {
    std::size_t b = 0, e = word.size();
    auto strip = [](unsigned char c) { return std::ispunct(c) != 0 || std::isspace(c) != 0; };
    while (b < e && strip(static_cast<unsigned char>(word[b]))) ++b;
    while (e > b && strip(static_cast<unsigned char>(word[e - 1]))) --e;
    std::string out = word.substr(b, e - b);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Removes `candidate` when it is the whole text or its last space-separated tail.
bool removeTail(std::string& text, const std::string& candidate) {
    if (text == candidate) {
        text.clear();
        return true;
    }
    const std::string tail = " " + candidate;
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
        text.erase(text.size() - tail.size());
        return true;
    }
    return false;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : config_(std::move(config)), link_(std::make_shared<SlidingWindowUpdateStream::Link>()) {
    link_->manager = this;
    link_->current = &updateContinuation_;
    link_->managerMutex = &mutex_;
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + doubleText(config_.chunkSeconds) +
                 "s left=" + doubleText(config_.leftContextSeconds) + "s right=" +
                 doubleText(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    closeInput();
    recognizerTask_.request_stop();
    if (recognizerTask_.joinable()) recognizerTask_.join();
    {
        std::lock_guard linkLock(link_->mutex);
        link_->manager = nullptr;
    }
    if (updateContinuation_) updateContinuation_->finish();
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    auto manager = std::make_shared<AsrManager>(config_.asrConfig());
    manager->loadModels(models);
    loadDecoder(makeAsrManagerWindowDecoder(std::move(manager)));
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::loadModels(std::optional<std::filesystem::path> folder,
                                         const ProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const auto directory =
        AsrModels::download(std::move(folder), false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    loadModels(AsrModels::load(directory, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                               std::nullopt, progressHandler));
}

void SlidingWindowAsrManager::configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    if (!session) return;
    const auto terms = session->termCount();
    {
        std::lock_guard lock(mutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadDecoder(std::shared_ptr<SlidingWindowDecoder> decoder) {
    std::lock_guard lock(mutex_);
    decoder_ = std::move(decoder);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    config_.validate();
    std::lock_guard lock(mutex_);
    if (!decoder_) throw ASRError::notInitialized();
    logger_.info("Starting sliding-window ASR engine for source: " + audioSourceName(source) + "...");
    audioSource_ = source;
    decoderState_ = TdtDecoderState::make(decoder_->decoderLayers());
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    latestFrames_.clear();
    lastWindowRenderedLastWord_.reset();
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    if (!recognizerTask_.joinable()) {
        recognizerTask_ = std::jthread([this](std::stop_token stop) { recognitionLoop(stop); });
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> buffer) {
    if (!buffer) return;
    std::lock_guard lock(inputMutex_);
    if (inputClosed_) return;
    input_.push_back(std::move(buffer));
    inputReady_.notify_all();
}

std::shared_ptr<SlidingWindowUpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
    auto stream = std::make_shared<SlidingWindowUpdateStream>(link_);
    std::lock_guard lock(mutex_);
    updateContinuation_ = stream;
    return stream;
}

void SlidingWindowAsrManager::closeInput() {
    std::lock_guard lock(inputMutex_);
    inputClosed_ = true;
    inputReady_.notify_all();
}

void SlidingWindowAsrManager::recognitionLoop(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    for (;;) {
        std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> buffer;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(inputMutex_);
            inputReady_.wait(lock, [&] { return !input_.empty() || inputClosed_; });
            if (input_.empty()) break;
            buffer = std::move(input_.front());
            input_.pop_front();
            generation = inputGeneration_;
        }
        if (stop.stop_requested()) return;
        std::vector<float> samples;
        try {
            samples = audioConverter_.isTargetFormat(buffer->format())
                          ? AudioConverter::extractFloatArray(*buffer)
                          : audioConverter_.convertBuffer(*buffer, audioConverter_.targetFormat());
        } catch (const std::exception& error) {
            if (stop.stop_requested()) return;
            auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(error.what());
            logger_.error("Audio buffer processing error: " + wrapped.errorDescription());
            std::lock_guard lock(mutex_);
            attemptErrorRecoveryLocked(wrapped);
            continue;
        }
        std::vector<Window> ready;
        {
            std::lock_guard lock(mutex_);
            if (generation != inputGeneration_) continue;  // streamed before a reset
            appendSamplesLocked(samples, ready);
        }
        for (const auto& window : ready) processWindow(window, stop);
    }
    // End of input: flush one window at a time, since each trims what the next may use.
    for (;;) {
        std::vector<Window> ready;
        {
            std::lock_guard lock(mutex_);
            flushLocked(ready);
        }
        if (ready.empty()) break;
        processWindow(ready.front(), stop);
    }
    logger_.info("Recognition task completed");
}

void SlidingWindowAsrManager::trimLocked() {
    const auto trimTo =
        std::max<std::int64_t>(0, nextWindowCenterStart_ - config_.leftSamples() - config_.chunkSamples());
    const auto drop = trimTo - bufferStartIndex_;
    if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

void SlidingWindowAsrManager::appendSamplesLocked(const std::vector<float>& samples, std::vector<Window>& ready) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    // C, L and R: the center, left-context and right-context samples of a window.
    const auto chunk = config_.chunkSamples(), left = config_.leftSamples(), right = config_.rightSamples();
    while (bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size()) >=
           nextWindowCenterStart_ + chunk + right) {
        const auto windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        const auto windowEnd = nextWindowCenterStart_ + chunk + right;
        Window window;
        window.samples.assign(sampleBuffer_.begin() + (windowStart - bufferStartIndex_),
                              sampleBuffer_.begin() + (windowEnd - bufferStartIndex_));
        window.start = windowStart;
        window.generation = resetGeneration_;
        ready.push_back(std::move(window));
        nextWindowCenterStart_ += chunk;
        trimLocked();
    }
}

void SlidingWindowAsrManager::flushLocked(std::vector<Window>& ready) {
    const auto chunk = config_.chunkSamples(), left = config_.leftSamples();  // C, L
    const auto end = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
    if (nextWindowCenterStart_ >= end || chunk < 1) return;
    const auto centerSamples = std::min(end - nextWindowCenterStart_, chunk);
    const auto windowEnd = nextWindowCenterStart_ + centerSamples;
    auto windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
    const bool last = windowEnd >= end;
    // A short final chunk is decoded with up to C + L samples of audio.
    if (last) windowStart = std::min(windowStart, std::max<std::int64_t>(0, windowEnd - chunk - left));
    windowStart = std::max(windowStart, bufferStartIndex_);
    Window window;
    window.samples.assign(sampleBuffer_.begin() + (windowStart - bufferStartIndex_),
                          sampleBuffer_.begin() + (windowEnd - bufferStartIndex_));
    window.start = windowStart;
    window.isLast = last;
    window.generation = resetGeneration_;
    ready.push_back(std::move(window));
    nextWindowCenterStart_ += centerSamples;
    trimLocked();
}

const std::vector<std::int64_t>& SlidingWindowAsrManager::latestFramesLocked() {
    const auto& frames = accumulatedTokenTimestamps_;
    if (latestFrames_.size() > frames.size()) latestFrames_.resize(frames.size());
    std::int64_t latest = latestFrames_.empty() ? std::numeric_limits<std::int64_t>::min() : latestFrames_.back();
    for (std::size_t k = latestFrames_.size(); k < frames.size(); ++k) {
        latest = std::max(latest, frames[k]);
        latestFrames_.push_back(latest);
    }
    return latestFrames_;
}

std::optional<SlidingWindowAsrManager::WindowInputs> SlidingWindowAsrManager::windowInputsLocked(
    std::uint64_t generation, int globalFrameOffset) {
    // Cut before a reset: it belongs to the old timeline, whenever it comes to be decoded.
    if (generation != resetGeneration_) return std::nullopt;
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return std::nullopt;
    }
    if (!decoder_) return std::nullopt;
    // Only the previous tokens the window's seam can reach are copied out for it.
    std::size_t from = 0;
    if (accumulatedTokens_.size() == accumulatedTokenTimestamps_.size()) {
        from = std::min(accumulatedTokens_.size(),
                        decoder_->unneededPreviousTokens(accumulatedTokens_, latestFramesLocked(), globalFrameOffset));
    }
    const auto tail = [from](const auto& list) { return std::vector(list.begin() + static_cast<std::ptrdiff_t>(from), list.end()); };
    return WindowInputs{decoder_, TdtDecoderState::copying(*decoderState_), tail(accumulatedTokens_),
                        tail(accumulatedTokenTimestamps_), vocabularyBoosting_};
}

void SlidingWindowAsrManager::recordWindowFailureLocked(const std::exception& error) {
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(error.what());
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + lastWindowError_->errorDescription());
    attemptErrorRecoveryLocked(*lastWindowError_);
}

namespace {

// A window's result after vocabulary rescoring, with the replacements it applied.
struct RescoredWindow {
    ASRResult merged;
    std::vector<std::pair<std::string, std::string>> applied;
};

// Rescoring runs against the window's own samples, with window-relative timings.
RescoredWindow rescoredWindow(SlidingWindowDecoder& decoder, VocabularyBoostingSession& vocabularyBoosting,
                              const SlidingWindowChunkResult& chunk, const std::vector<float>& samples,
                              const ASRResult& result, double processingTime) {
    const auto local =
        decoder.processTranscriptionResult(chunk.tokens, chunk.frames, chunk.confidences, chunk.encoderSequenceLength,
                                           static_cast<std::int64_t>(samples.size()), processingTime);
    const auto output =
        vocabularyBoosting.rescore(result.text, local.tokenTimings.value_or(std::vector<TokenTiming>{}), samples);
    RescoredWindow rescored{result, {}};
    std::vector<std::string> appliedTerms;
    if (output) {
        for (const auto& r : output->replacements) {
            if (!r.shouldReplace) continue;
            rescored.applied.emplace_back(r.originalWord, r.replacementWord.value_or(""));
            if (r.replacementWord) appliedTerms.push_back(*r.replacementWord);
        }
    }
    rescored.merged = result.withRescoring(output ? output->text : result.text,
                                           output ? output->detectedTerms : std::vector<std::string>{},
                                           appliedTerms.empty() ? std::nullopt
                                                                : std::optional<std::vector<std::string>>(appliedTerms));
    return rescored;
}

}  // namespace

void SlidingWindowAsrManager::processWindow(const Window& window, const std::stop_token& stop) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t generation = window.generation;
    std::optional<WindowInputs> inputs;
    {
        std::lock_guard lock(mutex_);
        inputs = windowInputsLocked(generation, static_cast<int>(window.start / 1280));
    }
    if (!inputs) return;
    SlidingWindowDecoder& decoder = *inputs->decoder;
    const int offset = static_cast<int>(window.start / ASRConstants::samplesPerEncoderFrame);

    SlidingWindowChunkResult chunk;
    try {
        if (stop.stop_requested()) return;  // cancelled: the window is dropped silently
        chunk = decoder.transcribeChunk(window.samples, *inputs->state, inputs->previousTokens,
                                        inputs->previousTimestamps, offset, window.isLast, config_.language);
    } catch (const std::exception& error) {
        if (stop.stop_requested()) return;
        std::lock_guard lock(mutex_);
        if (generation == resetGeneration_) recordWindowFailureLocked(error);
        return;
    }

    std::vector<int> streamFrames = chunk.frames;
    for (auto& f : streamFrames) f += offset;
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto result = decoder.processTranscriptionResult(chunk.tokens, streamFrames, chunk.confidences,
                                                     chunk.encoderSequenceLength,
                                                     static_cast<std::int64_t>(window.samples.size()), processingTime);

    // No lock is held while rescoring, so neither the input nor the transcripts wait for it.
    RescoredWindow rescored{result, {}};
    if (inputs->vocabularyBoosting) {
        rescored = rescoredWindow(decoder, *inputs->vocabularyBoosting, chunk, window.samples, result, processingTime);
    }

    std::lock_guard lock(mutex_);
    // A reset while this window was decoding started a fresh timeline: its tokens belong to none.
    if (generation != resetGeneration_ || !decoder_) return;
    decoderState_ = std::move(inputs->state);
    commitWindowLocked(chunk, streamFrames, result, rescored.merged, rescored.applied, processingTime);
}

void SlidingWindowAsrManager::dropPreviousTokensLocked(int dropped) {
    if (dropped < 1 || dropped >= static_cast<int>(accumulatedTokens_.size())) return;
    std::vector<int> removed(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
    accumulatedTokens_.resize(accumulatedTokens_.size() - dropped);
    const auto n = std::min<std::size_t>(dropped, accumulatedTokenTimestamps_.size());
    accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - n);
    latestFrames_.resize(std::min(latestFrames_.size(), accumulatedTokenTimestamps_.size()));
    removeDroppedLocked(removed);
}

void SlidingWindowAsrManager::commitWindowLocked(const SlidingWindowChunkResult& chunk,
                                                 const std::vector<int>& streamFrames, const ASRResult& result,
                                                 const ASRResult& merged,
                                                 const std::vector<std::pair<std::string, std::string>>& applied,
                                                 double processingTime) {
    dropPreviousTokensLocked(chunk.droppedPreviousCount);
    accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
    for (std::size_t i = 0; i < chunk.tokens.size(); ++i) {
        accumulatedTokenTimestamps_.push_back(i < streamFrames.size() ? streamFrames[i] : -1);
    }
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text + "', time: " +
                  fixed(processingTime, 3) + "s)");

    const double received =
        static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / 16000.0;
    const bool confirmed =
        received >= config_.minContextForConfirmation && result.confidence >= config_.confirmationThreshold;

    updateTranscriptsLocked(merged.text, confirmed, result.confidence, received);
    lastWindowRenderedLastWord_ = renderedLastWord(result.text, merged.text, applied);

    if (updateContinuation_) {
        SlidingWindowTranscriptionUpdate update;
        update.text = merged.text;
        update.isConfirmed = confirmed;
        update.confidence = result.confidence;
        update.timestamp = std::chrono::system_clock::now();
        update.tokenIds.assign(chunk.tokens.begin(), chunk.tokens.end());
        update.tokenTimings = merged.tokenTimings.value_or(std::vector<TokenTiming>{});
        update.ctcDetectedTerms = merged.ctcDetectedTerms;
        update.ctcAppliedTerms = merged.ctcAppliedTerms;
        updateContinuation_->yield(std::move(update));
    }
}

void SlidingWindowAsrManager::removeDroppedLocked(const std::vector<int>& dropped) {
    const auto text = decoder_->convertTokensToText(dropped);
    if (text.empty()) return;
    std::vector<std::string> candidates{text};
    if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
    for (const auto& candidate : candidates) {
        if (removeTail(volatileTranscript_, candidate) || removeTail(confirmedTranscript_, candidate)) return;
    }
}

void SlidingWindowAsrManager::updateTranscriptsLocked(const std::string& text, bool confirmed, float confidence,
                                                      double received) {
    if (confirmed) {
        appendWithSpace(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + doubleText(confidence) + ", " + fixed(received, 1) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
    } else {
        appendWithSpace(volatileTranscript_, text);
        const std::string reason = received >= config_.minContextForConfirmation
                                       ? "low confidence"
                                       : "insufficient context (" + fixed(received, 1) + "s)";
        logger_.debug("VOLATILE (" + doubleText(confidence) + "): " + reason + " - updated volatile '" + text + "'");
    }
}

std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(
    const std::string& rawText, const std::string& rescoredText,
    const std::vector<std::pair<std::string, std::string>>& appliedReplacements) {
    const auto raw = wordsOf(rawText);
    if (raw.empty()) return std::nullopt;
    const auto last = normalisedWord(raw.back());
    for (auto it = appliedReplacements.rbegin(); it != appliedReplacements.rend(); ++it) {
        if (normalisedWord(it->first) == last && !it->second.empty()) return it->second;
    }
    const auto merged = wordsOf(rescoredText);
    if (merged.empty()) return std::nullopt;
    return merged.back();
}

void SlidingWindowAsrManager::attemptErrorRecoveryLocked(const std::exception& error) {
    logger_.warning(std::string("Attempting error recovery for: ") + error.what());
    if (const auto* own = dynamic_cast<const SlidingWindowAsrError*>(&error)) {
        using C = SlidingWindowAsrError::Case;
        switch (own->errorCase()) {
            case C::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
            case C::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
            case C::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
            case C::modelProcessingFailed:
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderForRecoveryLocked();
                break;
            case C::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
            case C::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
            case C::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
        return;
    }
    resetDecoderForRecoveryLocked();
}

void SlidingWindowAsrManager::resetDecoderForRecoveryLocked() {
    if (!decoder_) return;
    decoderState_ = TdtDecoderState::make(decoder_->decoderLayers());
    logger_.info("Successfully reset decoder state during error recovery");
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    closeInput();
    if (recognizerTask_.joinable()) recognizerTask_.join();
    std::lock_guard lock(mutex_);
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    }
    std::string text = !vocabularyBoosting_ && !accumulatedTokens_.empty() && decoder_
                           ? decoder_->convertTokensToText(accumulatedTokens_)
                           : joinedWithSpace(confirmedTranscript_, volatileTranscript_);
    logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    {
        // Audio streamed before the reset belongs to the old timeline, queued or not.
        std::lock_guard input(inputMutex_);
        input_.clear();
        ++inputGeneration_;
    }
    std::lock_guard lock(mutex_);
    ++resetGeneration_;
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (decoder_) decoderState_ = TdtDecoderState::make(decoder_->decoderLayers());
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    latestFrames_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " + audioSourceName(audioSource_));
}

void SlidingWindowAsrManager::cancel() {
    closeInput();
    recognizerTask_.request_stop();
    {
        std::lock_guard lock(mutex_);
        if (updateContinuation_) updateContinuation_->finish();
    }
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    if (recognizerTask_.joinable()) recognizerTask_.join();
    std::shared_ptr<SlidingWindowDecoder> decoder;
    {
        std::lock_guard lock(mutex_);
        decoder = std::move(decoder_);
        decoder_.reset();
    }
    if (decoder) decoder->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}
std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}
AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}
int SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
int SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

}  // namespace vocalith
