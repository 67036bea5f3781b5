#pragma once
// Owns the loaded Supertonic-3 models for the lifetime of its manager: the three fixed models and
// the chosen vector estimator are loaded once; Neural Engine bucket models on first use.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "runtime/AppLogger.hpp"
#include "tts/supertonic3/Supertonic3Config.hpp"
#include "tts/supertonic3/Supertonic3VectorEstimator.hpp"

namespace platform::coreml {
class MLModel;
struct MLModelConfiguration;
enum class MLComputeUnits : int;
}  // namespace platform::coreml

namespace vocalith {

class Supertonic3ModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    struct VectorEstimatorChoice {
        ModelPtr model;
        std::int64_t paddedLength = 0;
    };

    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);

    // Downloads what is missing, reads "tts.json" and loads the models; nothing when the text
    // encoder is already loaded. Throws Supertonic3Error.
    void loadIfNeeded();

    // Throw notInitialized when absent.
    ModelPtr textEncoder() const;
    ModelPtr durationPredictor() const;
    ModelPtr vocoder() const;

    // The model for a latent of length L and the length it expects (L, or the bucket).
    VectorEstimatorChoice vectorEstimator(std::int64_t latentLength);

    std::filesystem::path repoDir() const;
    std::optional<std::filesystem::path> repoDirectory() const;
    std::filesystem::path unicodeIndexerURL() const;
    // Forgets every model; the folder and the configuration stay.
    void unload();
    Supertonic3Config config() const;
    // Bucket models loaded so far.
    std::size_t bucketModelCount() const;

private:
    void requireLatentChannels(const platform::coreml::MLModel& estimator, const std::string& fileName) const;
    // The model, refused as corrupted when its graph lacks one of `outputs` (named for `stage`).
    ModelPtr loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                       const platform::coreml::MLModelConfiguration& configuration, std::string_view stage,
                       std::initializer_list<std::string_view> outputs) const;
    platform::coreml::MLComputeUnits unitsOr(platform::coreml::MLComputeUnits other) const;

    AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    ModelPtr textEncoderModel_, durationPredictorModel_, vocoderModel_, vectorEstimatorModel_;
    std::map<std::int64_t, ModelPtr> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace vocalith
