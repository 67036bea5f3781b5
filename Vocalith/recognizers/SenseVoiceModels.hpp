#pragma once
// The SenseVoice preprocessor, CTC encoder and vocabulary, with their download and loading.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "models/DownloadProgress.hpp"
#include "recognizers/SenseVoiceEncoderPrecision.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct SenseVoiceModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::map<int, std::string> vocabulary;

    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                            const ProgressHandler& progressHandler = {});
    // Returns the repository's local folder (models root + "sensevoice-small").
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          bool force = false, const ProgressHandler& progressHandler = {});
    static SenseVoiceModels load(const std::filesystem::path& folder,
                                 SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
    static bool modelsExist(const std::filesystem::path& folder,
                            SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
};

}  // namespace vocalith
