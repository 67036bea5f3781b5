#include "tts/inflect/InflectError.hpp"

namespace vocalith {

namespace {
std::string describe(InflectError::Case c, const std::string& text, const std::string& detail, std::int64_t frames,
                     std::int64_t largestBucket) {
    using C = InflectError::Case;
    switch (c) {
        case C::downloadFailed: return "Inflect model download failed: " + text;
        case C::modelFileNotFound: return "Inflect model file not found: " + text;
        case C::corruptedModel: return "Inflect model " + text + " failed to load: " + detail;
        case C::phonemizationFailed: return "Inflect phonemization failed: " + text;
        case C::inputProcessingFailed: return "Inflect input processing failed: " + text;
        case C::durationOverflow:
            return "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
                   std::to_string(largestBucket) + "); shorten the input chunk.";
        case C::predictionFailed: return "Inflect CoreML prediction failed: " + text;
        case C::notInitialized: return "Inflect backend is not initialized; call initialize() first.";
    }
    return {};
}
}  // namespace

InflectError::InflectError(Case c, std::string text, std::string detail, std::int64_t frames, std::int64_t largestBucket)
    : std::runtime_error(describe(c, text, detail, frames, largestBucket)),
      case_(c),
      text_(std::move(text)),
      detail_(std::move(detail)),
      frames_(frames),
      largestBucket_(largestBucket) {}

InflectError InflectError::downloadFailed(std::string detail) { return {Case::downloadFailed, std::move(detail), {}, 0, 0}; }
InflectError InflectError::modelFileNotFound(std::string fileName) {
    return {Case::modelFileNotFound, std::move(fileName), {}, 0, 0};
}
InflectError InflectError::corruptedModel(std::string fileName, std::string detail) {
    return {Case::corruptedModel, std::move(fileName), std::move(detail), 0, 0};
}
InflectError InflectError::phonemizationFailed(std::string detail) {
    return {Case::phonemizationFailed, std::move(detail), {}, 0, 0};
}
InflectError InflectError::inputProcessingFailed(std::string detail) {
    return {Case::inputProcessingFailed, std::move(detail), {}, 0, 0};
}
InflectError InflectError::durationOverflow(std::int64_t frames, std::int64_t largestBucket) {
    return {Case::durationOverflow, {}, {}, frames, largestBucket};
}
InflectError InflectError::predictionFailed(std::string detail) {
    return {Case::predictionFailed, std::move(detail), {}, 0, 0};
}
InflectError InflectError::notInitialized() { return {Case::notInitialized, {}, {}, 0, 0}; }

}  // namespace vocalith
