#include "tts/kokoro/KokoroAneError.hpp"

#include "tavro/Quoted.hpp"

namespace vocalith {

namespace {
std::string str(std::string_view text) { return std::string(text); }

std::string literal(std::string_view text) { return tavro::quotedLiteral(text); }

std::string fileURL(const std::filesystem::path& location) { return "file://" + location.string(); }

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + literal(items[i]);
    return out + "]";
}
}  // namespace

KokoroAneError KokoroAneError::modelNotLoaded(std::string_view name) {
    return {Case::modelNotLoaded, "KokoroAne model '" + str(name) + "' not loaded. Call initialize() first.",
            "modelNotLoaded(" + literal(name) + ")"};
}

KokoroAneError KokoroAneError::downloadFailed(std::string_view detail) {
    return {Case::downloadFailed, "KokoroAne download failed: " + str(detail), "downloadFailed(" + literal(detail) + ")"};
}

KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& location) {
    return {Case::vocabMissing, "KokoroAne vocab.json not found at " + location.string() + ".",
            "vocabMissing(" + fileURL(location) + ")"};
}

KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& location, std::string_view detail) {
    return {Case::vocabParseFailed, "KokoroAne vocab.json at " + location.string() + " is malformed: " + str(detail),
            "vocabParseFailed(" + fileURL(location) + ", " + literal(detail) + ")"};
}

KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& location) {
    return {Case::voicePackMissing, "KokoroAne voice pack not found at " + location.string() + ".",
            "voicePackMissing(" + fileURL(location) + ")"};
}

KokoroAneError KokoroAneError::voiceNotFound(std::string_view voice, KokoroAneVariant variant,
                                             const std::vector<std::string>& available) {
    std::string joined;
    for (const auto& name : available) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return {Case::voiceNotFound, "KokoroAne voice '" + str(voice) + "' is not available for the " +
                                     str(rawValue(variant)) + " variant. Available: " + joined,
            "voiceNotFound(voice: " + literal(voice) + ", variant: " + str(rawValue(variant)) + ", available: " +
                list(available) + ")"};
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string_view detail) {
    return {Case::invalidVoicePack, "KokoroAne voice pack is invalid: " + str(detail), "invalidVoicePack(" + literal(detail) + ")"};
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t length) {
    // The limit is the engine's fixed maximum, whatever the payload.
    return {Case::phonemeSequenceTooLong,
            "KokoroAne phoneme sequence has " + std::to_string(length) + " characters (max 510).",
            "phonemeSequenceTooLong(" + std::to_string(length) + ")"};
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string_view detail) {
    return {Case::inputProcessingFailed, "KokoroAne input processing failed: " + str(detail),
            "inputProcessingFailed(" + literal(detail) + ")"};
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    return {Case::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                               " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input.",
            "acousticFramesExceedCap(have: " + std::to_string(have) + ", cap: " + std::to_string(cap) + ")"};
}

KokoroAneError KokoroAneError::predictionFailed(std::string_view stage, std::string_view underlyingDescription) {
    return {Case::predictionFailed, "KokoroAne stage '" + str(stage) + "' failed: " + str(underlyingDescription),
            "predictionFailed(stage: " + literal(stage) + ", underlying: " + literal(underlyingDescription) + ")"};
}

KokoroAneError KokoroAneError::unexpectedOutputShape(std::string_view stage, std::string_view expected,
                                                     std::string_view got) {
    return {Case::unexpectedOutputShape, "KokoroAne stage '" + str(stage) + "' returned unexpected shape (expected " +
                                             str(expected) + ", got " + str(got) + ").",
            "unexpectedOutputShape(stage: " + literal(stage) + ", expected: " + literal(expected) + ", got: " + literal(got) +
                ")"};
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string_view stage, std::string_view output) {
    return {Case::nonFiniteModelOutput,
            "KokoroAne stage '" + str(stage) + "' returned non-finite values in '" + str(output) +
                "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).",
            "nonFiniteModelOutput(stage: " + literal(stage) + ", output: " + literal(output) + ")"};
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string_view detail) {
    return {Case::audioConversionFailed, "KokoroAne audio conversion failed: " + str(detail),
            "audioConversionFailed(" + literal(detail) + ")"};
}

}  // namespace vocalith
