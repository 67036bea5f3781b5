#include "oslog/UnifiedLog.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <syslog.h>
#include <utility>

namespace platform::oslog {
namespace {
std::atomic<bool> gDebugEnabled{false};
std::atomic<bool> gAllDisabled{false};
std::mutex gObserverMutex;
Logger::Observer gObserver;

int priorityOf(LogType type) {
    switch (type) {
        case LogType::debug: return LOG_DEBUG;
        case LogType::info: return LOG_INFO;
        case LogType::defaultType: return LOG_NOTICE;
        case LogType::error: return LOG_ERR;
        case LogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}
}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Logger::isEnabled(LogType type) const {
    if (gAllDisabled.load(std::memory_order_relaxed)) return false;
    if (type == LogType::debug) return gDebugEnabled.load(std::memory_order_relaxed);
    return true;
}

void Logger::log(LogType type, const std::string& message) const {
    {
        std::lock_guard lock(gObserverMutex);
        if (gObserver) gObserver(type, subsystem_, category_, message);
    }
    // One record per message; the category travels in the text, as syslog has no field for it.
    syslog(LOG_USER | priorityOf(type), "[%s:%s] %s", subsystem_.c_str(), category_.c_str(), message.c_str());
}

void Logger::setDebugEnabled(bool enabled) { gDebugEnabled.store(enabled); }
void Logger::setAllDisabled(bool disabled) { gAllDisabled.store(disabled); }
void Logger::setObserver(Observer observer) {
    std::lock_guard lock(gObserverMutex);
    gObserver = std::move(observer);
}

}  // namespace platform::oslog
