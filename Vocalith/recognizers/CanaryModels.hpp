#pragma once
// The four loaded Canary models and the vocabulary, with their download and loading.
#include <filesystem>
#include <memory>

#include "models/DownloadProgress.hpp"
#include "recognizers/CanaryPrecision.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class Tokenizer;

struct CanaryModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> decoder;
    std::shared_ptr<platform::coreml::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // Returns the model folder (models root + "canary-1b-v2").
    static std::filesystem::path download(CanaryPrecision precision = CanaryPrecision::int4, bool force = false,
                                          const ProgressHandler& progressHandler = {});
    static CanaryModels downloadAndLoad(CanaryPrecision precision = CanaryPrecision::int4,
                                        const ProgressHandler& progressHandler = {});
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision = CanaryPrecision::int4);
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision = CanaryPrecision::int4);
};

}  // namespace vocalith
