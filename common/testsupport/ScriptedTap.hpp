#pragma once
// The test side of the scripted event-tap double of platform/quartz: a Unix socket that a program
// started with TAVRO_EVENT_TAP_TEST_SOCKET=<path()> connects to. The test writes event lines and
// reads back what became of each ("pass <type> <key> <flags-hex>", "drop", "enabled 1").
#include <chrono>
#include <optional>
#include <string>

namespace tavro::testsupport {

class ScriptedTap {
public:
    ScriptedTap();  // listens on a fresh socket in a private folder; throws on failure
    ~ScriptedTap();
    ScriptedTap(const ScriptedTap&) = delete;
    ScriptedTap& operator=(const ScriptedTap&) = delete;

    const std::string& path() const { return path_; }
    // Waits for the program's tap to connect.
    bool accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    bool send(const std::string& eventLine);
    // nullopt on timeout or when the program hung up.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Closes the connection (the tap's run() returns).
    void hangUp();

private:
    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace tavro::testsupport
