#pragma once
// The PocketTTS engine's public error: four cases, each with one message text.
#include <stdexcept>
#include <string>

namespace vocalith {

class PocketTTSError : public std::runtime_error {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static PocketTTSError downloadFailed(const std::string& message);
    static PocketTTSError corruptedModel(const std::string& message);
    static PocketTTSError modelNotFound(const std::string& message);
    static PocketTTSError processingFailed(const std::string& message);

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    PocketTTSError(Case c, std::string payload, const std::string& description)
        : std::runtime_error(description), case_(c), payload_(std::move(payload)) {}

    Case case_;
    std::string payload_;
};

}  // namespace vocalith
