#pragma once
// The one error type of the LuxTTS engine; each case has a fixed English description.
#include <stdexcept>
#include <string>

namespace vocalith {

class LuxTtsError : public std::runtime_error {
public:
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(std::string m) { return {Case::downloadFailed, std::move(m), {}, 0, 0}; }
    static LuxTtsError modelFileNotFound(std::string file) { return {Case::modelFileNotFound, std::move(file), {}, 0, 0}; }
    static LuxTtsError corruptedModel(std::string file, std::string underlying) {
        return {Case::corruptedModel, std::move(file), std::move(underlying), 0, 0};
    }
    static LuxTtsError tokenizerFailed(std::string m) { return {Case::tokenizerFailed, std::move(m), {}, 0, 0}; }
    static LuxTtsError invalidPromptAudio(std::string m) { return {Case::invalidPromptAudio, std::move(m), {}, 0, 0}; }
    static LuxTtsError inputTooLong(std::string m) { return {Case::inputTooLong, std::move(m), {}, 0, 0}; }
    static LuxTtsError degenerateDuration(long long featuresLength, long long tokensCount) {
        return {Case::degenerateDuration, {}, {}, featuresLength, tokensCount};
    }
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying) {
        return {Case::inferenceFailed, std::move(stage), std::move(underlying), 0, 0};
    }
    static LuxTtsError notInitialized() { return {Case::notInitialized, {}, {}, 0, 0}; }

    Case errorCase() const { return case_; }
    // The first text value of the case (message, file name or stage); empty when it has none.
    const std::string& payload() const { return text_; }
    // The `underlying` value of corruptedModel and inferenceFailed.
    const std::string& underlying() const { return underlying_; }
    long long featuresLength() const { return featuresLength_; }
    long long tokensCount() const { return tokensCount_; }
    std::string errorDescription() const { return what(); }

private:
    LuxTtsError(Case c, std::string text, std::string underlying, long long features, long long tokens);
    Case case_;
    std::string text_;
    std::string underlying_;
    long long featuresLength_;
    long long tokensCount_;
};

}  // namespace vocalith
