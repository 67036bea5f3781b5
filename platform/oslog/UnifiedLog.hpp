#pragma once
// The system log, as the package's logger sees it: a handle per subsystem and category that
// emits typed messages. Backed by syslog(3); debug messages are off unless the process enables them.
#include <functional>
#include <string>

namespace platform::oslog {

enum class LogType { debug, info, defaultType, error, fault };

class Logger {
public:
    Logger(std::string subsystem, std::string category);

    bool isEnabled(LogType type) const;
    void log(LogType type, const std::string& message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Process-wide switch for types that are off by default (debug). Tests use it.
    static void setDebugEnabled(bool enabled);
    // Turns every type off (for tests of the console mirror).
    static void setAllDisabled(bool disabled);

    // Sees every message that is logged, whatever its type (tests read what was logged here).
    using Observer = std::function<void(LogType, const std::string& subsystem, const std::string& category,
                                        const std::string& message)>;
    static void setObserver(Observer observer);  // an empty function removes it

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform::oslog
