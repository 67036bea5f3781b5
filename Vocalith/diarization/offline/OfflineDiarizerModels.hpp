#pragma once
// The batch diarizer's four models (segmentation, FBANK front end, embedding, PLDA projection),
// the PLDA psi vector from "plda-parameters.json", and the time loading took.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct OfflineDiarizerModels {
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel;
    std::shared_ptr<const platform::coreml::MLModel> fbankModel;
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel;
    std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;

    // The package's models root (no repository folder).
    static std::filesystem::path defaultDirectory();

    // Through the model hub (repository "speaker-diarization", variant "offline"); FBANK always on
    // the CPU. Throws the hub's errors and OfflineDiarizationError.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                      const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                                      const ProgressHandler& progressHandler = {});

    // The psi vector of the first "plda-parameters.json" found below the folder.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace vocalith
