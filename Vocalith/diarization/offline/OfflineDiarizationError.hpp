#pragma once
// The batch diarization pipeline's error.
#include <stdexcept>
#include <string>

namespace vocalith {

class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Case { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected };

    static OfflineDiarizationError modelNotLoaded(std::string name) { return {Case::modelNotLoaded, std::move(name)}; }
    static OfflineDiarizationError invalidConfiguration(std::string m) { return {Case::invalidConfiguration, std::move(m)}; }
    static OfflineDiarizationError invalidBatchSize(std::string m) { return {Case::invalidBatchSize, std::move(m)}; }
    static OfflineDiarizationError processingFailed(std::string m) { return {Case::processingFailed, std::move(m)}; }
    static OfflineDiarizationError exportFailed(std::string m) { return {Case::exportFailed, std::move(m)}; }
    static OfflineDiarizationError noSpeechDetected() { return {Case::noSpeechDetected, {}}; }

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }
    static std::string description(Case errorCase, const std::string& payload);

private:
    OfflineDiarizationError(Case c, std::string payload)
        : std::runtime_error(description(c, payload)), case_(c), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
};

}  // namespace vocalith
