#pragma once
// Several audio sources at once (microphone and system audio of a call) over one loaded set of
// batch models: per source at most one sliding-window recognizer and one streaming engine.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "asr/AsrModels.hpp"
#include "runtime/AppLogger.hpp"
#include "streaming/SlidingWindowAsrManager.hpp"
#include "streaming/StreamingAsrManager.hpp"
#include "streaming/StreamingModelVariant.hpp"

namespace vocalith {

class SlidingWindowAsrSession {
public:
    // How the shared batch models are fetched; the default downloads the v3 int8 set into the
    // package's model folder and loads it.
    using ModelsLoader = std::function<AsrModels()>;
    // How an engine is made for a variant; the default is the variant's own factory.
    using EngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(StreamingModelVariant)>;

    explicit SlidingWindowAsrSession(ModelsLoader loader = {}, EngineFactory engineFactory = {});

    void loadModels();
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    void cleanup();
    bool modelsLoaded() const;

private:
    AppLogger logger_{"SlidingWindowSession"};
    ModelsLoader loader_;
    EngineFactory engineFactory_;
    mutable std::recursive_mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace vocalith
