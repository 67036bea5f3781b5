#pragma once
// The public entry of the Supertonic-3 engine: create, initialize once (downloads what is
// missing, loads the models and the text indexer), synthesize any number of times, clean up.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/AppLogger.hpp"
#include "tts/supertonic3/Supertonic3Synthesizer.hpp"
#include "tts/supertonic3/Supertonic3VectorEstimator.hpp"

namespace platform::coreml {
enum class MLComputeUnits : int;
}

namespace vocalith {

class Supertonic3ModelStore;

class Supertonic3Manager {
public:
    Supertonic3Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                       Supertonic3VectorEstimator vectorEstimator);

    // A manager for the folder, initialized; initialize()'s errors pass through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                 platform::coreml::MLComputeUnits computeUnits,
                                                                 Supertonic3VectorEstimator vectorEstimator);

    bool isAvailable() const;
    // Nothing when ready. Throws Supertonic3Error (and the cache folder's errors); stays
    // uninitialized on failure.
    void initialize();
    // Throws notInitialized before initialize(); the synthesizer's errors pass through.
    Supertonic3Synthesis synthesize(const std::string& text, const std::string& language,
                                    const Supertonic3VoiceStyle& style, std::int64_t totalSteps, float speed,
                                    float silenceDuration) const;
    void cleanup();

    // The synthesizer in use (for tests that script its noise source); null when not ready.
    std::shared_ptr<Supertonic3Synthesizer> synthesizer() const;

private:
    AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<Supertonic3Synthesizer> synthesizer_;
};

}  // namespace vocalith
