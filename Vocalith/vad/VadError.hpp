#pragma once
// Failures of the voice activity detector; what() is the case's fixed description.
#include <stdexcept>
#include <string>

namespace vocalith {

class VadError : public std::runtime_error {
public:
    enum class Case { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(const std::string& message) {
        return VadError(Case::modelProcessingFailed, "Model processing failed: " + message, message);
    }
    static VadError notInitialized() { return VadError(Case::notInitialized, "VAD system not initialized", {}); }
    static VadError modelLoadingFailed() { return VadError(Case::modelLoadingFailed, "Failed to load VAD model", {}); }

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    std::string localizedDescription() const { return what(); }

private:
    VadError(Case c, const std::string& description, std::string message)
        : std::runtime_error(description), case_(c), message_(std::move(message)) {}
    Case case_;
    std::string message_;
};

}  // namespace vocalith
