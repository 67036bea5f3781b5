#include "diarization/offline/OfflineDiarizationError.hpp"

namespace vocalith {

std::string OfflineDiarizationError::description(Case errorCase, const std::string& payload) {
    switch (errorCase) {
        case Case::modelNotLoaded: return "Model not loaded: " + payload;
        case Case::invalidConfiguration: return "Invalid configuration: " + payload;
        case Case::invalidBatchSize: return "Invalid batch size: " + payload;
        case Case::processingFailed: return "Processing failed: " + payload;
        case Case::exportFailed: return "Failed to export data: " + payload;
        case Case::noSpeechDetected: return "No speech detected in audio";
    }
    return {};
}

}  // namespace vocalith
