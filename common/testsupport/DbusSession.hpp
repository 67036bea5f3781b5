#pragma once
// A private D-Bus session bus for tests: its own dbus-daemon on a socket in a temporary folder.
// Services start on it by activation (the AT-SPI bus and registry among them). The daemon runs
// under a small keeper process that adopts whatever the bus starts (activated services detach from
// the daemon), so on destruction every one of them is stopped and reaped instead of being left to
// an init that does not reap. Children that should use the bus get environment().
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavro::testsupport {

class ProcessDriver;

class DbusSession {
public:
    DbusSession();  // throws std::runtime_error when the daemon cannot be started
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    const std::string& address() const { return address_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    // Entries for ProcessOptions::env: the bus, a private XDG_RUNTIME_DIR, and NO_AT_BRIDGE unset
    // so toolkits join the accessibility bus.
    std::map<std::string, std::optional<std::string>> environment() const;

private:
    std::unique_ptr<ProcessDriver> keeper_;
    std::string address_;
    std::string dir_;
    std::string runtimeDir_;
};

}  // namespace tavro::testsupport
