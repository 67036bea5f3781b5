#pragma once
// The layer's one error type: what the platform reports when loading, compiling or predicting
// fails, or when an array cannot be built over the memory it is given.
#include <stdexcept>
#include <string>

namespace platform::coreml {

class MLModelError : public std::runtime_error {
public:
    enum class Code : int {
        generic = 0,
        featureType = 1,  // a feature is missing or of the wrong kind, type or shape
        io = 3,           // a bundle is missing, unreadable or malformed
        parameters = 7,   // an argument is invalid (shapes, strides, options)
    };

    MLModelError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

    Code code() const { return code_; }

private:
    Code code_;
};

}  // namespace platform::coreml
