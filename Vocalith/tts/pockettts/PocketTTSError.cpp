#include "tts/pockettts/PocketTTSError.hpp"

namespace vocalith {

PocketTTSError PocketTTSError::downloadFailed(const std::string& message) {
    return {Case::downloadFailed, message, "Download failed: " + message};
}

PocketTTSError PocketTTSError::corruptedModel(const std::string& message) {
    return {Case::corruptedModel, message, "Model " + message + " is corrupted"};
}

PocketTTSError PocketTTSError::modelNotFound(const std::string& message) {
    return {Case::modelNotFound, message, "Model " + message + " not found"};
}

PocketTTSError PocketTTSError::processingFailed(const std::string& message) {
    return {Case::processingFailed, message, "Processing failed: " + message};
}

}  // namespace vocalith
