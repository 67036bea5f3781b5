#include "diarization/DiarizerError.hpp"

namespace vocalith {

std::string DiarizerError::description(Case errorCase, const std::string& reason) {
    switch (errorCase) {
        case Case::processingFailed: return "Processing failed: " + reason;
        case Case::notInitialized: return "Diarization system not initialized. Call initialize() first.";
        case Case::modelDownloadFailed: return "Failed to download required models.";
        case Case::modelCompilationFailed: return "Failed to compile CoreML models.";
        case Case::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
        case Case::invalidAudioData: return "Invalid audio data provided.";
        case Case::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
        case Case::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return {};
}

DiarizerError::DiarizerError(Case errorCase, std::string reason)
    : std::runtime_error(description(errorCase, reason)), case_(errorCase), reason_(std::move(reason)) {}

DiarizerError::DiarizerError(Case errorCase) : DiarizerError(errorCase, std::string{}) {}

DiarizerError DiarizerError::processingFailed(std::string reason) {
    return DiarizerError(Case::processingFailed, std::move(reason));
}

}  // namespace vocalith
