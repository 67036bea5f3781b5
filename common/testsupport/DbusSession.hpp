#pragma once
// A private D-Bus session bus for tests: its own dbus-daemon on a socket in a temporary folder.
// Services start on it by activation (the AT-SPI bus and registry among them); on destruction the
// daemon and everything it started are stopped and reaped. Children that should use the bus get
// environment() (DBUS_SESSION_BUS_ADDRESS and a private XDG_RUNTIME_DIR).
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tavro::testsupport {

class DbusSession {
public:
    DbusSession();  // throws std::runtime_error when the daemon cannot be started
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    const std::string& address() const { return address_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    // Entries for ProcessOptions::env (NO_AT_BRIDGE unset so toolkits join the accessibility bus).
    std::map<std::string, std::optional<std::string>> environment() const;

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string dir_;
    std::string runtimeDir_;
};

}  // namespace tavro::testsupport
