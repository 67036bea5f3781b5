#pragma once
// The package's one logger: a category per type, messages to the system log, and warnings,
// errors and faults mirrored to standard error as one line each.
#include <optional>
#include <string>

#include "oslog/UnifiedLog.hpp"

namespace vocalith {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    static std::optional<Level> levelFromRawValue(int raw);
    static int rawValue(Level level) { return static_cast<int>(level); }
    static const char* levelWord(Level level);
    static platform::oslog::LogType logType(Level level);

    // Read when a logger is made with a category alone; later changes leave existing loggers be.
    static std::string defaultSubsystem;

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(const std::string& message) const { log(Level::debug, message); }
    void info(const std::string& message) const { log(Level::info, message); }
    void notice(const std::string& message) const { log(Level::notice, message); }
    void warning(const std::string& message) const { log(Level::warning, message); }
    void error(const std::string& message) const { log(Level::error, message); }
    void fault(const std::string& message) const { log(Level::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // The console line without its trailing write, for the mirror and its tests.
    static std::string consoleLine(Level level, const std::string& category, const std::string& message);

private:
    void log(Level level, const std::string& message) const;
    static void logToConsoleSynchronously(Level level, const std::string& category, const std::string& message);

    platform::oslog::Logger osLogger_;
    std::string subsystem_;
    std::string category_;
};

}  // namespace vocalith
