#pragma once
// The four loaded Paraformer models and the vocabulary, with their download and loading.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "models/DownloadProgress.hpp"
#include "recognizers/ParaformerPrecision.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct ParaformerModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> cifAlphas;
    std::shared_ptr<platform::coreml::MLModel> decoder;
    std::map<int, std::string> vocabulary;

    static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                            const ProgressHandler& progressHandler = {});
    // Returns the repository's local folder (models root + "paraformer-large-zh").
    static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                          bool force = false, const ProgressHandler& progressHandler = {});
    static ParaformerModels load(const std::filesystem::path& folder,
                                 ParaformerPrecision precision = ParaformerPrecision::fp16);
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision = ParaformerPrecision::fp16);
};

}  // namespace vocalith
