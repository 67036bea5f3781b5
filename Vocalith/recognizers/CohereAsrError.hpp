#pragma once
// Failures of the Cohere pipeline: a fixed prefix per case followed by the message.
#include <stdexcept>
#include <string>

namespace vocalith {

class CohereAsrError : public std::runtime_error {
public:
    enum class Case { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(const std::string& message) {
        return {Case::modelNotFound, "Model not found: ", message};
    }
    static CohereAsrError encodingFailed(const std::string& message) {
        return {Case::encodingFailed, "Encoding failed: ", message};
    }
    static CohereAsrError decodingFailed(const std::string& message) {
        return {Case::decodingFailed, "Decoding failed: ", message};
    }
    static CohereAsrError invalidInput(const std::string& message) {
        return {Case::invalidInput, "Invalid input: ", message};
    }
    static CohereAsrError generationFailed(const std::string& message) {
        return {Case::generationFailed, "Generation failed: ", message};
    }

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    std::string localizedDescription() const { return what(); }

private:
    CohereAsrError(Case c, const std::string& prefix, const std::string& message)
        : std::runtime_error(prefix + message), case_(c), message_(message) {}
    Case case_;
    std::string message_;
};

}  // namespace vocalith
