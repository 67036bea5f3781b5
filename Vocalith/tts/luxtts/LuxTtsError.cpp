#include "tts/luxtts/LuxTtsError.hpp"

namespace vocalith {

namespace {

std::string describe(LuxTtsError::Case c, const std::string& text, const std::string& underlying, long long features,
                     long long tokens) {
    using C = LuxTtsError::Case;
    switch (c) {
        case C::downloadFailed: return "LuxTTS model download failed: " + text;
        case C::modelFileNotFound: return "LuxTTS model file not found: " + text;
        case C::corruptedModel: return "LuxTTS model " + text + " failed to load: " + underlying;
        case C::tokenizerFailed: return "LuxTTS tokenizer failure: " + text;
        case C::invalidPromptAudio: return "LuxTTS prompt audio invalid: " + text;
        case C::inputTooLong: return "LuxTTS input exceeds the fixed CoreML shape bucket: " + text;
        case C::degenerateDuration:
            return "LuxTTS duration estimate is degenerate: features length " + std::to_string(features) +
                   " < token count " + std::to_string(tokens) +
                   " yields < 1 frame per token, which would collapse every frame onto the pad slot "
                   "(prompt too short or too many tokens)";
        case C::inferenceFailed: return "LuxTTS inference failed at " + text + ": " + underlying;
        case C::notInitialized: return "LuxTTS is not initialized. Call initialize() first.";
    }
    return {};
}

}  // namespace

LuxTtsError::LuxTtsError(Case c, std::string text, std::string underlying, long long features, long long tokens)
    : std::runtime_error(describe(c, text, underlying, features, tokens)),
      case_(c),
      text_(std::move(text)),
      underlying_(std::move(underlying)),
      featuresLength_(features),
      tokensCount_(tokens) {}

}  // namespace vocalith
