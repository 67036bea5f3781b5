#include "tts/chatterbox/ChatterboxError.hpp"

#include <cstdio>

#include "tts/chatterbox/ChatterboxConstants.hpp"

namespace vocalith {

ChatterboxError::ChatterboxError(Case c, std::string description, std::string payload, std::int64_t count,
                                 std::int64_t budget)
    : std::runtime_error(std::move(description)), case_(c), payload_(std::move(payload)), count_(count),
      budget_(budget) {}

ChatterboxError ChatterboxError::downloadFailed(const std::string& detail) {
    return {Case::downloadFailed, "Chatterbox download failed: " + detail, detail};
}

ChatterboxError ChatterboxError::modelNotFound(const std::string& detail) {
    return {Case::modelNotFound, "Chatterbox model not found: " + detail, detail};
}

ChatterboxError ChatterboxError::malformedAsset(const std::string& detail) {
    return {Case::malformedAsset, "Chatterbox asset is malformed: " + detail, detail};
}

ChatterboxError ChatterboxError::unsupportedLanguage(const std::string& language) {
    std::string supported;
    for (auto code : ChatterboxConstants::supportedLanguages) {
        if (!supported.empty()) supported += ", ";
        supported += code;
    }
    return {Case::unsupportedLanguage,
            "Chatterbox language '" + language + "' is not supported by the Vocalith frontend yet " +
                "(needs language-specific text preprocessing). Supported: " + supported,
            language};
}

ChatterboxError ChatterboxError::textTooLong(std::int64_t tokenCount, std::int64_t budget) {
    return {Case::textTooLong,
            "Text tokenizes to " + std::to_string(tokenCount) + " BPE tokens but the usable budget is " +
                std::to_string(budget) + " (the prefill window minus the voice's conditioning); split the text",
            {}, tokenCount, budget};
}

ChatterboxError ChatterboxError::generationTooLong(std::int64_t speechTokenCount, std::int64_t budget) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(budget) / 25.0);
    return {Case::generationTooLong,
            "Generated " + std::to_string(speechTokenCount) + " speech tokens but the usable budget is " +
                std::to_string(budget) + " \xE2\x89\x88 " + seconds + " s of audio " +
                "(the flow bucket minus the voice's prompt tokens); split the text " +
                "or load ChatterboxNanoOutputCapacity.extended (Nano only)",
            {}, speechTokenCount, budget};
}

ChatterboxError ChatterboxError::processingFailed(const std::string& detail) {
    return {Case::processingFailed, "Chatterbox synthesis failed: " + detail, detail};
}

}  // namespace vocalith
