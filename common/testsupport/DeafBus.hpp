#pragma once
// A session bus address that accepts connections and never answers: every byte a client sends is
// read and dropped. For checking that clients give up on a bus that hangs. The socket lives in a
// temporary folder; the listener stops and the folder goes on destruction.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tavro::testsupport {

class DeafBus {
public:
    DeafBus();  // throws std::runtime_error when the socket cannot be made
    ~DeafBus();
    DeafBus(const DeafBus&) = delete;
    DeafBus& operator=(const DeafBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    std::string address() const { return "unix:path=" + socketPath_; }
    int connectionsAccepted() const { return accepted_.load(); }

private:
    void serve();

    std::string dir_;
    std::string socketPath_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace tavro::testsupport
