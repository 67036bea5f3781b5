#pragma once
// A private X server for tests: Xvfb on a free display number, stopped (and waited for) on destruction.
#include <string>
#include <sys/types.h>

namespace tavro::testsupport {

class XvfbServer {
public:
    XvfbServer();  // throws std::runtime_error when Xvfb cannot be started
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace tavro::testsupport
