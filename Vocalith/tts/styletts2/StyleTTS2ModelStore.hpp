#pragma once
// The loaded StyleTTS2 stage models: eight loaded together, and the bucketed BERT and diffusion
// sampler models fetched and loaded on first need. Nothing is unloaded before unload(). Downloads
// run outside the store's lock, so other calls go on meanwhile; calls needing the same files
// share one download.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class StyleTTS2ModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // `directory` absent: the synthesis model cache root.
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits);
    StyleTTS2ModelStore(const StyleTTS2ModelStore&) = delete;
    StyleTTS2ModelStore& operator=(const StyleTTS2ModelStore&) = delete;

    // Downloads what is missing and loads the eight default models; once loaded, does nothing.
    void loadIfNeeded();

    // Each throws StyleTTS2Error notInitialized when its model is not loaded.
    ModelPtr textEncoder() const;
    ModelPtr bert() const;
    ModelPtr refEncoder() const;
    ModelPtr fusedDiffusionSampler() const;
    ModelPtr durationPredictor() const;
    ModelPtr fusedF0nHarSource() const;
    ModelPtr decoderPre() const;
    ModelPtr decoderUpsample() const;

    // The default model up to 57 tokens, else the bucket model (fetched and loaded once).
    ModelPtr bertModel(std::int64_t tokenCount);
    ModelPtr samplerModel(std::int64_t tokenCount);
    // The first bucket size not below the count; noBucketAvailable beyond the largest.
    static std::int64_t resolveBucket(std::int64_t tokenCount);
    std::filesystem::path repoDir() const;

    void unload();

    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    enum class Role { textEncoder, bert, refEncoder, sampler, durationPredictor, f0nHarSource, decoderPre, decoderUpsample };
    platform::coreml::MLModelConfiguration configurationFor(Role role) const;
    // How many outputs the chain takes from a stage of this role.
    static std::size_t outputCount(Role role);
    ModelPtr loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                       const platform::coreml::MLModelConfiguration& config, bool required) const;
    ModelPtr bucketModel(std::int64_t tokenCount, bool sampler);
    ModelPtr loaded(const ModelPtr& model) const;

    AppLogger logger_;
    mutable std::mutex mutex_;
    ModelPtr textEncoderModel_;
    ModelPtr bertModel_;
    ModelPtr refEncoderModel_;
    ModelPtr fusedDiffusionSamplerModel_;
    ModelPtr durationPredictorModel_;
    ModelPtr fusedF0nHarSourceModel_;
    ModelPtr decoderPreModel_;
    ModelPtr decoderUpsampleModel_;
    std::map<std::int64_t, ModelPtr> bucketBertModels_;
    std::map<std::int64_t, ModelPtr> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<std::filesystem::path> directory_;
    platform::coreml::MLComputeUnits computeUnits_;
};

}  // namespace vocalith
