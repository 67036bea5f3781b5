#include "diarization/SortformerError.hpp"

namespace vocalith {

std::string SortformerError::description(Case c, const std::string& m) {
    switch (c) {
        case Case::modelLoadFailed: return "Failed to load Sortformer model: " + m;
        case Case::preprocessorFailed: return "Preprocessor failed: " + m;
        case Case::inferenceFailed: return "Inference failed: " + m;
        case Case::invalidState: return "Invalid state: " + m;
        case Case::configurationError: return "Configuration error: " + m;
        case Case::insufficientChunkLength: return "Insufficient chunk length: " + m;
        case Case::insufficientPredsLength: return "Insufficient preds length: " + m;
        case Case::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
        case Case::invalidAudioData: return "Invalid audio data provided.";
    }
    return {};
}

}  // namespace vocalith
