#include "streaming/SlidingWindowAsrSession.hpp"

namespace vocalith {

SlidingWindowAsrSession::SlidingWindowAsrSession(ModelsLoader loader, EngineFactory engineFactory)
    : loader_(std::move(loader)), engineFactory_(std::move(engineFactory)) {
    if (!loader_) {
        loader_ = [] {
            const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
            return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
        };
    }
    if (!engineFactory_) {
        engineFactory_ = [](StreamingModelVariant variant) {
            return std::shared_ptr<StreamingAsrManager>(createManager(variant));
        };
    }
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels() {
    std::lock_guard lock(mutex_);
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    logger_.info("Loading ASR models for session...");
    loadedModels_ = loader_();
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    std::lock_guard lock(mutex_);
    if (auto found = streams_.find(source); found != streams_.end()) {
        logger_.warning("Stream already exists for source: " + audioSourceName(source) + ". Returning existing stream.");
        return found->second;
    }
    if (!loadedModels_) loadModels();
    if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + audioSourceName(source));
    auto manager = std::make_shared<SlidingWindowAsrManager>(config);
    manager->loadModels(*loadedModels_);
    manager->startStreaming(source);
    streams_[source] = manager;
    return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + audioSourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    std::lock_guard lock(mutex_);
    if (auto found = engines_.find(source); found != engines_.end()) {
        logger_.warning("Engine already exists for source: " + audioSourceName(source) + ". Returning existing engine.");
        return found->second;
    }
    logger_.info("Creating " + std::string(displayName(variant)) + " engine for source: " + audioSourceName(source));
    auto engine = engineFactory_(variant);
    engine->loadModels();
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + audioSourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    std::lock_guard lock(mutex_);
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    for (auto& [source, stream] : streams_) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + audioSourceName(source));
    }
    for (auto& [source, engine] : engines_) {
        try {
            engine->reset();
        } catch (...) {
        }
        logger_.info("Reset engine for source: " + audioSourceName(source));
    }
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

bool SlidingWindowAsrSession::modelsLoaded() const {
    std::lock_guard lock(mutex_);
    return loadedModels_.has_value();
}

}  // namespace vocalith
