#include "tts/styletts2/StyleTTS2Error.hpp"

#include "tts/styletts2/StyleTTS2Constants.hpp"

namespace vocalith {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& name) {
    return {Case::modelFileNotFound, "StyleTTS2 model file not found: " + name};
}
StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& name, const std::string& detail) {
    return {Case::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + detail + ")"};
}
StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& detail) {
    return {Case::downloadFailed, "StyleTTS2 download failed: " + detail};
}
StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& detail) {
    return {Case::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + detail};
}
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t largestBucket) {
    return {Case::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(largestBucket) + "."};
}
StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    return {Case::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                         " tokens (max bucket = " + std::to_string(StyleTTS2Constants::largestBucket()) +
                                         ")."};
}
StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& detail) {
    return {Case::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail};
}
StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& detail) {
    return {Case::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + detail};
}
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& name, const std::string& expected,
                                                  const std::string& actual) {
    return {Case::invalidTensorShape,
            "StyleTTS2 " + name + " tensor shape mismatch: expected " + expected + ", got " + actual};
}
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Case::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace vocalith
