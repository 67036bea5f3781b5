#include "tts/pockettts/PocketTtsSession.hpp"

#include <cmath>

#include "coreml/ModelOutput.hpp"
#include "foundation/TaskCancellation.hpp"
#include "models/TextUtils.hpp"
#include "runtime/AppLogger.hpp"
#include "tavro/Trim.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsFrameGeneration.hpp"
#include "tts/pockettts/PocketTtsStateModels.hpp"
#include "tts/pockettts/PocketTtsTextChunking.hpp"

namespace vocalith {

namespace {

using PocketTtsSynthesizer::AudioFrame;
using PocketTtsSynthesizer::chunkTextWithMetadata;
using PocketTtsSynthesizer::effectiveMaxTokensPerChunk;
using PocketTtsSynthesizer::embedTokens;
using PocketTtsSynthesizer::FrameLoopHooks;
using PocketTtsSynthesizer::gaussianNoise;
using PocketTtsSynthesizer::IoFrameModels;
using PocketTtsSynthesizer::normalizeText;
using PocketTtsSynthesizer::runFrameLoop;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

int wholeNumber(double value, const std::string& what) {
    try {
        return static_cast<int>(platform::coreml::checkedCount(value, PocketTtsConstants::kvCacheMaxLen * 4, what));
    } catch (const platform::coreml::ModelOutputError&) {
        throw PocketTTSError::processingFailed("PocketTTS " + what + " is not a usable cache position");
    }
}

}  // namespace

template <typename Setup>
void PocketTtsSession::adoptSharedSetup(Setup& setup) {
    maxTokensPerChunk_ = effectiveMaxTokensPerChunk(setup.maxTokensPerChunk, voiceCachePosition_);
    mimiState_ = std::move(setup.mimiState);
    constants_ = std::move(setup.constants);
    mimiModel_ = std::move(setup.mimiModel);
    mimiKeys_ = std::move(setup.mimiKeys);
    bosEmb_ = std::move(setup.bosEmb);
    temperature_ = setup.temperature;
    language_ = setup.language;
    rng_.emplace(setup.seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsSession::create(IoSetup setup) {
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
    auto& s = *session;
    if (setup.voiceKVSnapshot.positions.empty() || !setup.voiceKVSnapshot.positions.front() ||
        setup.voiceKVSnapshot.positions.front()->count() < 1)
        throw PocketTTSError::processingFailed("PocketTTS session voice cache has no position");
    // The snapshot's counters came back from the conditioning model: read through the checked reader.
    s.voiceCachePosition_ =
        wholeNumber(static_cast<double>(PocketTtsSynthesizer::kvCachePosition(setup.voiceKVSnapshot)),
                    "voice cache position");
    s.adoptSharedSetup(setup);
    s.voiceKVSnapshot_ = std::move(setup.voiceKVSnapshot);
    s.condModel_ = std::move(setup.condModel);
    s.condPrefillModel_ = std::move(setup.condPrefillModel);
    s.useCondPrefill_ = setup.useCondPrefill;
    s.stepModel_ = std::move(setup.stepModel);
    s.flowModel_ = std::move(setup.flowModel);
    s.condLayerKeys_ = std::move(setup.condLayerKeys);
    s.condPrefillLayerKeys_ = std::move(setup.condPrefillLayerKeys);
    s.flowlmLayerKeys_ = std::move(setup.flowlmLayerKeys);
    return session;
}

std::shared_ptr<PocketTtsSession> PocketTtsSession::create(StateSetup setup) {
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
    auto& s = *session;
    const auto& voice = setup.voiceData;
    if (voice.cacheSnapshot) {
        std::int64_t position = voice.cacheSnapshot->cacheSeqLen;
        if (!voice.cacheSnapshot->layers.empty()) {
            position = voice.cacheSnapshot->layers.front().offset;
            for (const auto& layer : voice.cacheSnapshot->layers) position = std::max(position, layer.offset);
        }
        s.voiceCachePosition_ = wholeNumber(static_cast<double>(position), "voice cache position");
    } else {
        s.voiceCachePosition_ = voice.promptLength >= 1 ? wholeNumber(static_cast<double>(voice.promptLength + 1),
                                                                      "voice prompt length")
                                                        : 0;
    }
    s.adoptSharedSetup(setup);
    s.stateModels_ = std::move(setup.stateModels);
    s.stateVoiceData_ = std::move(setup.voiceData);
    return session;
}

PocketTtsSession::~PocketTtsSession() {
    // Terminating first runs the termination handler while the fields it touches still exist.
    channel_->terminate();
    cancel();
}

void PocketTtsSession::start() {
    std::lock_guard lock(lifecycleMutex_);
    if (generationThread_.joinable()) return;
    generationThread_ = std::jthread([this](std::stop_token stop) { generateLoop(stop); });
    // A consumer that stops reading stops generation; waiting for the loop is left to cancel().
    channel_->setOnTermination([this] {
        generationThread_.request_stop();
        closeInput();
    });
}

void PocketTtsSession::enqueue(std::string text) {
    std::lock_guard lock(inputMutex_);
    if (inputClosed_) return;
    input_.push_back(std::move(text));
    inputReady_.notify_all();
}

void PocketTtsSession::finish() { closeInput(); }

void PocketTtsSession::closeInput() {
    std::lock_guard lock(inputMutex_);
    inputClosed_ = true;
    inputReady_.notify_all();
}

void PocketTtsSession::cancel() {
    std::lock_guard lock(lifecycleMutex_);
    generationThread_.request_stop();
    closeInput();
    if (generationThread_.joinable() && generationThread_.get_id() != std::this_thread::get_id()) generationThread_.join();
}

std::optional<std::string> PocketTtsSession::nextText(std::stop_token stop) {
    std::unique_lock lock(inputMutex_);
    inputReady_.wait(lock, stop, [&] { return !input_.empty() || inputClosed_; });
    if (input_.empty()) return std::nullopt;
    auto text = std::move(input_.front());
    input_.pop_front();
    return text;
}

void PocketTtsSession::generateLoop(std::stop_token stop) {
    platform::foundation::TaskCancellation::Scope scope(stop);
    try {
        int utteranceIndex = 0;
        while (auto text = nextText(stop)) {
            if (stop.stop_requested()) break;
            const auto clean = std::string(tavro::trimmedAscii(*text));
            if (clean.empty()) continue;
            const auto chunks = chunkTextWithMetadata(
                clean, constants_->tokenizer, maxTokensPerChunk_,
                std::min<int>(maxTokensPerChunk_, static_cast<int>(PocketTtsConstants::preferredTokensPerChunk)),
                voiceCachePosition_, language_);
            logger().info("Session enqueued '" + clean + "', " + std::to_string(chunks.size()) + " chunk(s)");
            const int count = static_cast<int>(chunks.size());
            for (int i = 0; i < count; ++i) {
                if (stop.stop_requested()) break;
                const auto& chunk = chunks[static_cast<std::size_t>(i)];
                if (stateModels_)
                    generateChunkStateful(chunk.text, chunk.isMidSentence, i, count, utteranceIndex, stop);
                else
                    generateChunk(chunk.text, chunk.isMidSentence, i, count, utteranceIndex, stop);
            }
            ++utteranceIndex;
        }
    } catch (...) {
        channel_->finish(std::current_exception());
        closeInput();
        return;
    }
    channel_->finish();
}

void PocketTtsSession::deliver(AudioFrame frame, int chunkIndex, int chunkCount, int utteranceIndex) {
    frame.chunkIndex = chunkIndex;
    frame.chunkCount = chunkCount;
    frame.utteranceIndex = utteranceIndex;
    channel_->yield(std::move(frame));
}

void PocketTtsSession::generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                                     int utteranceIndex, std::stop_token stop) {
    if (!condModel_ || !stepModel_ || !flowModel_ || !condLayerKeys_ || !flowlmLayerKeys_ || !voiceKVSnapshot_)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto normalized = normalizeText(text, isMidSentence, language_);
    logger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
    const auto ids = normalized.text.empty() ? std::vector<int>{} : constants_->tokenizer.encode(normalized.text);
    const auto embeddings = embedTokens(ids, *constants_);
    auto cache = prefillKVCacheText(cloneKVCacheState(*voiceKVSnapshot_), embeddings, *condModel_, *condLayerKeys_,
                                    condPrefillModel_ ? *condPrefillModel_ : *condModel_, condPrefillLayerKeys_,
                                    useCondPrefill_);
    const IoFrameModels models{*stepModel_, *flowlmLayerKeys_, *flowModel_, *mimiModel_, *mimiKeys_};
    generateIoChunkFrames(
        cache, constants_->bosEmbedding, text, normalized.framesAfterEos, temperature_, models, mimiState_, *rng_,
        [&](AudioFrame frame) { deliver(std::move(frame), chunkIndex, chunkCount, utteranceIndex); }, stop,
        [&](std::int64_t step) {
            logger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
        });
}

PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngineRef_) return *stateEngineRef_;
    if (!stateModels_) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngineRef_ = std::make_unique<PocketTtsStateEngine>(*stateModels_, transformerLayers(language_));
    return *stateEngineRef_;
}

const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshotRef_) return *stateVoiceSnapshotRef_;
    if (!stateVoiceData_) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const auto& voice = *stateVoiceData_;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (voice.cacheSnapshot) {
        snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(language_));
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        if (!constants_->bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack.");
        const auto need = static_cast<std::size_t>(voice.promptLength * PocketTtsConstants::embeddingDim);
        if (voice.audioPrompt.size() < need)
            throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                                   std::to_string(voice.audioPrompt.size()) + " values, expected " +
                                                   std::to_string(need));
        std::vector<float> flat = *constants_->bosBeforeVoice;
        flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(need));
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        snapshot = engine.captureSnapshot();
    }
    stateVoiceSnapshotRef_ = std::move(snapshot);
    logger().info("Session state voice snapshot ready at position " +
                  std::to_string(static_cast<std::int64_t>(stateVoiceSnapshotRef_->position)));
    return *stateVoiceSnapshotRef_;
}

void PocketTtsSession::generateChunkStateful(const std::string& text, bool isMidSentence, int chunkIndex,
                                             int chunkCount, int utteranceIndex, std::stop_token stop) {
    if (!statefulModelsSupported())
        throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
    auto& engine = stateEngine();
    const auto& voice = stateVoiceFp16Snapshot(engine);
    const auto normalized = normalizeText(text, isMidSentence, language_);
    logger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized.text + "'");
    const auto ids = normalized.text.empty() ? std::vector<int>{} : constants_->tokenizer.encode(normalized.text);
    const auto embeddings = embedTokens(ids, *constants_);
    std::vector<float> flat;
    for (const auto& row : embeddings) flat.insert(flat.end(), row.begin(), row.end());
    engine.reset(voice);
    engine.prefill(flat, static_cast<std::int64_t>(embeddings.size()));
    const auto position = wholeNumber(engine.position(), "state position");
    logger().info("State KV prefilled to position " + std::to_string(position));

    std::vector<float> sequence = bosEmb_;
    std::vector<float> latent;
    FrameLoopHooks hooks;
    hooks.step = [&](std::int64_t) {
        const auto noise = gaussianNoise(*rng_, temperature_);
        auto [next, eosLogit] = engine.generateFrame(sequence, noise);
        latent = std::move(next);
        return eosLogit;
    };
    hooks.latent = [&] { return latent; };
    hooks.decode = [&](const std::vector<float>& l) { return runMimiDecoder(l, mimiState_, *mimiModel_, *mimiKeys_); };
    hooks.deliver = [&](AudioFrame frame) { deliver(std::move(frame), chunkIndex, chunkCount, utteranceIndex); };
    hooks.advance = [&](const std::vector<float>& l) { sequence = l; };
    hooks.onEos = [&](std::int64_t step) {
        logger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(step));
    };
    runFrameLoop(position, text, normalized.framesAfterEos, hooks, stop);
}

}  // namespace vocalith
