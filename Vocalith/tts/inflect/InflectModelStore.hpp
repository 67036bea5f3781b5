#pragma once
// The loaded Inflect models of one manager: the encoder, loaded with the repository at
// initialization, and each synthesizer bucket, loaded the first time a synthesis needs it.
// Everything is kept until unload().
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/inflect/InflectVariant.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class InflectModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    struct Bucket {
        ModelPtr model;
        int bucket;
    };

    // `directory` absent: the synthesis model cache root.
    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits);
    InflectModelStore(const InflectModelStore&) = delete;
    InflectModelStore& operator=(const InflectModelStore&) = delete;

    // Finds or downloads the repository and loads the encoder; once loaded, does nothing.
    void loadIfNeeded();
    // Throws InflectError notInitialized when no encoder is loaded.
    ModelPtr encoder() const;
    // The smallest bucket holding `frames` (loaded once); durationOverflow beyond the largest,
    // notInitialized before the repository folder is known.
    Bucket synthesizer(int frames);
    // Drops the encoder and every bucket; the repository folder stays known.
    void unload();

private:
    ModelPtr loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    AppLogger logger_;
    InflectVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::coreml::MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    ModelPtr encoderModel_;
    std::map<int, ModelPtr> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace vocalith
