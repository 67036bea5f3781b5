#include "runtime/AppLogger.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <utility>

#include "tavro/LogText.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith {

std::string AppLogger::defaultSubsystem = "com.zorvex";

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Level>(raw);
}

const char* AppLogger::levelWord(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    return "INFO";
}

platform::oslog::LogType AppLogger::logType(Level level) {
    using platform::oslog::LogType;
    switch (level) {
        case Level::debug: return LogType::debug;
        case Level::info: return LogType::info;
        case Level::notice: return LogType::defaultType;
        case Level::warning:
        case Level::error: return LogType::error;
        case Level::fault: return LogType::fault;
    }
    return LogType::defaultType;
}

AppLogger::AppLogger(std::string category)
    : AppLogger(defaultSubsystem, std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::log(Level level, const std::string& message) const {
    const auto type = logType(level);
    const bool mirrored = level == Level::warning || level == Level::error || level == Level::fault;
    const bool logged = osLogger_.isEnabled(type);
    if (!logged && !mirrored) return;
    // Messages quote addresses, settings, names and paths as they were given: none keeps its
    // credentials or its control characters, in the system log or on standard error.
    const std::string text = tavro::logSafe(message);
    if (logged) osLogger_.log(type, text);
    if (mirrored) logToConsoleSynchronously(level, category_, text);
}

std::string AppLogger::consoleLine(Level level, const std::string& category, const std::string& message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line;
    line.reserve(40 + category.size() + message.size());
    line += "[";
    line += stamp;
    line += "] [";
    line += levelWord(level);
    line += "] [Vocalith.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void AppLogger::logToConsoleSynchronously(Level level, const std::string& category, const std::string& message) {
    const std::string line = consoleLine(level, category, message);
    // One write for the whole line so concurrent lines never interleave. A failed write is dropped:
    // standard output is the programs' protocol channel and must never carry a diagnostic.
    tavro::writeAll(STDERR_FILENO, line);
}

}  // namespace vocalith
