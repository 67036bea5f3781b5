#pragma once
// The platform's own audio errors (opening, reading, converting), passed through to callers with
// their description unchanged.
#include <stdexcept>
#include <string>

namespace platform::avfoundation {

class AVError : public std::runtime_error {
public:
    AVError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }
    std::string localizedDescription() const { return what(); }

private:
    int code_;
};

}  // namespace platform::avfoundation
