#pragma once
// The errors of the LS-EEND family; the text a case carries is the whole message.
#include <stdexcept>
#include <string>

namespace vocalith {

class LSEENDError : public std::runtime_error {
public:
    enum class Case { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
    static LSEENDError initializationFailed(std::string m) { return {Case::initializationFailed, std::move(m)}; }
    static LSEENDError inferenceFailed(std::string m) { return {Case::inferenceFailed, std::move(m)}; }
    static LSEENDError invalidInputSize(std::string m) { return {Case::invalidInputSize, std::move(m)}; }
    static LSEENDError notInitialized() { return {Case::notInitialized, "LS-EEND diarizer not initialized"}; }
    Case errorCase() const { return case_; }

private:
    LSEENDError(Case c, std::string m) : std::runtime_error(std::move(m)), case_(c) {}
    Case case_;
};

}  // namespace vocalith
