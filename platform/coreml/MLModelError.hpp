#pragma once
// The layer's one error type: what the platform reports when loading, compiling or predicting
// fails, or when an array cannot be built over the memory it is given.
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::coreml {

class MLModelError : public std::runtime_error {
public:
    enum class Code : int {
        generic = 0,
        featureType = 1,  // a feature is missing or of the wrong kind, type or shape
        io = 3,           // a bundle is missing, unreadable or malformed
        parameters = 7,   // an argument is invalid (shapes, strides, options)
    };

    // What a failed load or compile says about the bundle's files: their content is at fault
    // (missing, truncated, not a model); they could not be opened or read (fileError() says
    // why: permissions, a folder or a pipe in a file's place); or they read whole and the runtime
    // itself failed on them.
    enum class Cause { content, access, runtime };

    MLModelError(Code code, const std::string& message, Cause cause = Cause::content, std::error_code fileError = {})
        : std::runtime_error(message), code_(code), cause_(cause), fileError_(fileError) {}

    Code code() const { return code_; }
    Cause cause() const { return cause_; }
    const std::error_code& fileError() const { return fileError_; }

private:
    Code code_;
    Cause cause_;
    std::error_code fileError_;
};

}  // namespace platform::coreml
