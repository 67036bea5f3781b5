#include "asr/ASRError.hpp"

namespace vocalith {

ASRError ASRError::processingFailed(const std::string& message) {
    return {Case::processingFailed, "ASR processing failed: " + message, message};
}
ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return {Case::unsupportedPlatform, message, message};
}
ASRError ASRError::streamingConversionFailed(const std::string& underlyingDescription) {
    return {Case::streamingConversionFailed, "Streaming audio conversion failed: " + underlyingDescription,
            underlyingDescription};
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& url, const std::string& underlyingDescription) {
    return {Case::fileAccessFailed, "Failed to access audio file at " + url.string() + ": " + underlyingDescription,
            underlyingDescription};
}
ASRError ASRError::encoderInstantiationFailed(const std::string& message) {
    return {Case::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message, message};
}
ASRError ASRError::notInitialized() {
    return {Case::notInitialized, "AsrManager not initialized. Call initialize() first.", {}};
}
ASRError ASRError::invalidAudioData() {
    return {Case::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {}};
}
ASRError ASRError::modelLoadFailed() { return {Case::modelLoadFailed, "Failed to load Parakeet CoreML models.", {}}; }
ASRError ASRError::modelCompilationFailed() {
    return {Case::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {}};
}

}  // namespace vocalith
