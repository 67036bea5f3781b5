#pragma once
// The one failure type of the Kokoro engine and of the Japanese and Mandarin front ends that feed
// it. Each case renders a fixed English message, which is also what(); its plain description is the
// case name with its payload, as diagnostics that name the failure itself show it.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tts/kokoro/KokoroAneVariant.hpp"

namespace vocalith {

class KokoroAneError : public std::runtime_error {
public:
    enum class Case {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(std::string_view name);
    static KokoroAneError downloadFailed(std::string_view detail);
    static KokoroAneError vocabMissing(const std::filesystem::path& location);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& location, std::string_view detail);
    static KokoroAneError voicePackMissing(const std::filesystem::path& location);
    static KokoroAneError voiceNotFound(std::string_view voice, KokoroAneVariant variant,
                                        const std::vector<std::string>& available);
    static KokoroAneError invalidVoicePack(std::string_view detail);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t length);
    static KokoroAneError inputProcessingFailed(std::string_view detail);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // `underlyingDescription` is the localized description of the stage's own error.
    static KokoroAneError predictionFailed(std::string_view stage, std::string_view underlyingDescription);
    static KokoroAneError unexpectedOutputShape(std::string_view stage, std::string_view expected, std::string_view got);
    static KokoroAneError nonFiniteModelOutput(std::string_view stage, std::string_view output);
    static KokoroAneError audioConversionFailed(std::string_view detail);

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }
    // The case and its payload: modelNotLoaded("MeCab matrix.bin is truncated"), texts quoted.
    const std::string& plainDescription() const { return plain_; }

private:
    KokoroAneError(Case errorCase, const std::string& description, std::string plain)
        : std::runtime_error(description), case_(errorCase), plain_(std::move(plain)) {}
    Case case_;
    std::string plain_;
};

}  // namespace vocalith
