#pragma once
// Picks one of 2 to 32 short text options for a context with a byte-level classifier.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"
#include "recognizers/OptiselResult.hpp"

namespace platform::coreml {
class MLModel;
class MLFeatureProvider;
}  // namespace platform::coreml
namespace platform::foundation {
class URL;
}

namespace vocalith {

class OptiselManager {
public:
    static constexpr int contextByteLimit = 224;
    static constexpr int optionByteLimit = 96;
    static constexpr int maximumOptions = 32;

    // Throws OptiselError.invalidModel when the model does not keep the contract.
    explicit OptiselManager(std::shared_ptr<platform::coreml::MLModel> model);

    static OptiselManager load(const std::optional<std::filesystem::path>& cacheDirectory,
                               platform::coreml::MLComputeUnits computeUnits,
                               const ProgressHandler& progressHandler = {});
    // A file URL of a compiled model (".mlmodelc") or a model package (".mlpackage").
    static OptiselManager load(const platform::foundation::URL& from, platform::coreml::MLComputeUnits computeUnits);

    OptiselResult score(const std::string& context, const std::vector<std::string>& options);

    // The 32 float32 values of output `name`, which must be float32 [1, 32].
    static std::vector<float> readOutput(const std::string& name, const platform::coreml::MLFeatureProvider& prediction);

private:
    static void validateModel(const platform::coreml::MLModel& model);

    std::shared_ptr<platform::coreml::MLModel> model_;
    std::mutex mutex_;
};

}  // namespace vocalith
