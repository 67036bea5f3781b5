#pragma once
// The error of the Nemotron-3 diarizer and its model bundle.
#include <stdexcept>
#include <string>

namespace vocalith {

class Nemotron3Error : public std::runtime_error {
public:
    enum class Case { modelLoadFailed, inferenceFailed, invalidState };
    static Nemotron3Error modelLoadFailed(std::string m) { return {Case::modelLoadFailed, std::move(m)}; }
    static Nemotron3Error inferenceFailed(std::string m) { return {Case::inferenceFailed, std::move(m)}; }
    static Nemotron3Error invalidState(std::string m) { return {Case::invalidState, std::move(m)}; }

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    static std::string description(Case c, const std::string& message);

private:
    Nemotron3Error(Case c, std::string m) : std::runtime_error(description(c, m)), case_(c), message_(std::move(m)) {}
    Case case_;
    std::string message_;
};

}  // namespace vocalith
