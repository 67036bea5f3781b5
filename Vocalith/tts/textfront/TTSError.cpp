#include "tts/textfront/TTSError.hpp"

namespace vocalith {

TTSError TTSError::downloadFailed(const std::string& detail) {
    return {Case::downloadFailed, "Download failed: " + detail, detail};
}

TTSError TTSError::corruptedModel(const std::string& model) {
    return {Case::corruptedModel, "Model " + model + " is corrupted", model};
}

TTSError TTSError::modelNotFound(const std::string& model) {
    return {Case::modelNotFound, "Model " + model + " not found", model};
}

TTSError TTSError::processingFailed(const std::string& detail) {
    return {Case::processingFailed, "Processing failed: " + detail, detail};
}

}  // namespace vocalith
