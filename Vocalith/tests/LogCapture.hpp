#pragma once
// Collects the package's log lines ("[category] message") for the lifetime of one test.
#include <mutex>
#include <string>
#include <vector>

#include "oslog/UnifiedLog.hpp"

namespace vocalith::test {

class LogCapture {
public:
    LogCapture() {
        platform::oslog::Logger::setObserver([this](platform::oslog::LogType, const std::string&,
                                                    const std::string& category, const std::string& message) {
            std::lock_guard lock(mutex_);
            lines_.push_back("[" + category + "] " + message);
        });
    }
    ~LogCapture() { platform::oslog::Logger::setObserver({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& needle) const { return count(needle) > 0; }
    int count(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    std::string all() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vocalith::test
