#pragma once
// The Sortformer diarizers' error.
#include <stdexcept>
#include <string>

namespace vocalith {

class SortformerError : public std::runtime_error {
public:
    enum class Case {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };
    static SortformerError modelLoadFailed(std::string m) { return {Case::modelLoadFailed, std::move(m)}; }
    static SortformerError preprocessorFailed(std::string m) { return {Case::preprocessorFailed, std::move(m)}; }
    static SortformerError inferenceFailed(std::string m) { return {Case::inferenceFailed, std::move(m)}; }
    static SortformerError invalidState(std::string m) { return {Case::invalidState, std::move(m)}; }
    static SortformerError configurationError(std::string m) { return {Case::configurationError, std::move(m)}; }
    static SortformerError insufficientChunkLength(std::string m) { return {Case::insufficientChunkLength, std::move(m)}; }
    static SortformerError insufficientPredsLength(std::string m) { return {Case::insufficientPredsLength, std::move(m)}; }
    static SortformerError notInitialized() { return {Case::notInitialized, {}}; }
    static SortformerError invalidAudioData() { return {Case::invalidAudioData, {}}; }

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    static std::string description(Case c, const std::string& message);

private:
    SortformerError(Case c, std::string m) : std::runtime_error(description(c, m)), case_(c), message_(std::move(m)) {}
    Case case_;
    std::string message_;
};

}  // namespace vocalith
