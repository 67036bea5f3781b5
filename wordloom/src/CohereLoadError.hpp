#pragma once
// wordloom's error with a message: the engine load's own checks and the daemon's request checks.
#include <stdexcept>
#include <string>

namespace wordloom {

class CohereLoadError : public std::runtime_error {
public:
    explicit CohereLoadError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace wordloom
