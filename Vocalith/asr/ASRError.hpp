#pragma once
// Failures of the batch recognizer and the components around it. Each case has one fixed
// description, which is also what().
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vocalith {

class ASRError : public std::runtime_error {
public:
    enum class Case {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    // `underlyingDescription` is the localized description of the error that caused it.
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& url, const std::string& underlyingDescription);
    static ASRError encoderInstantiationFailed(const std::string& message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Case errorCase() const { return case_; }
    // The message or underlying description the case carries; empty for cases without one.
    const std::string& payload() const { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    ASRError(Case errorCase, const std::string& description, std::string payload)
        : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
};

}  // namespace vocalith
