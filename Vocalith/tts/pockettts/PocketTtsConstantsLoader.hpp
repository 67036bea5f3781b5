#pragma once
// Reads a language pack's "constants_bin" folder: raw float32 constants, the SentencePiece model
// and the built-in voices (safetensors key/value-cache snapshots). Caches nothing.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tts/pockettts/PocketTtsConstantsBundle.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace vocalith::PocketTtsConstantsLoader {

class LoadError : public std::runtime_error {
public:
    enum class Case { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(const std::string& text) { return {Case::fileNotFound, text, 0, 0}; }
    static LoadError invalidSize(const std::string& text, std::int64_t expected, std::int64_t actual) {
        return {Case::invalidSize, text, expected, actual};
    }
    static LoadError malformed(const std::string& text) { return {Case::malformed, text, 0, 0}; }
    static LoadError tokenizerLoadFailed(const std::string& text) { return {Case::tokenizerLoadFailed, text, 0, 0}; }

    Case errorCase() const { return case_; }
    const std::string& text() const { return text_; }
    // Set for invalidSize only.
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }

private:
    LoadError(Case c, std::string text, std::int64_t expected, std::int64_t actual)
        : std::runtime_error(text), case_(c), text_(std::move(text)), expected_(expected), actual_(actual) {}
    Case case_;
    std::string text_;
    std::int64_t expected_;
    std::int64_t actual_;
};

// Throws LoadError, or std::filesystem::filesystem_error when a file cannot be read.
PocketTtsConstantsBundle load(const std::filesystem::path& packRoot);
// The voice name with only its letters, numbers and "_" kept (the file name of a voice).
std::string sanitiseVoiceName(const std::string& name);
PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& packRoot);

}  // namespace vocalith::PocketTtsConstantsLoader
