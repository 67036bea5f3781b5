#pragma once
// The general failure of the synthesis front end and of the engines that share it. Each case
// carries one text; the description is also what().
#include <stdexcept>
#include <string>

namespace vocalith {

class TTSError : public std::runtime_error {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(const std::string& detail);
    // `model` is a model or file name.
    static TTSError corruptedModel(const std::string& model);
    static TTSError modelNotFound(const std::string& model);
    static TTSError processingFailed(const std::string& detail);

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    TTSError(Case errorCase, const std::string& description, std::string payload)
        : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
};

}  // namespace vocalith
