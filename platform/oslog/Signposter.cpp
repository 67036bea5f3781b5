#include "oslog/Signposter.hpp"

#include <atomic>
#include <cstdio>

namespace platform::oslog {
namespace {
std::atomic<std::uint64_t> nextId{1};
}

Signposter::Signposter(std::string subsystem, std::string category) : logger_(std::move(subsystem), std::move(category)) {}

Signposter::Interval Signposter::beginInterval(std::string name) const {
    const std::uint64_t id = nextId.fetch_add(1, std::memory_order_relaxed);
    if (logger_.isEnabled(LogType::debug)) logger_.log(LogType::debug, "begin " + name + " [" + std::to_string(id) + "]");
    return Interval(&logger_, std::move(name), id);
}

Signposter::Interval::Interval(const Logger* logger, std::string name, std::uint64_t id)
    : logger_(logger), name_(std::move(name)), id_(id), start_(std::chrono::steady_clock::now()) {}

Signposter::Interval::Interval(Interval&& other) noexcept
    : logger_(other.logger_), name_(std::move(other.name_)), id_(other.id_), start_(other.start_) {
    other.logger_ = nullptr;
}

Signposter::Interval::~Interval() { end(); }

void Signposter::Interval::end() {
    if (!logger_) return;
    const Logger* logger = logger_;
    logger_ = nullptr;
    if (!logger->isEnabled(LogType::debug)) return;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
    logger->log(LogType::debug, "end " + name_ + " [" + std::to_string(id_) + "] " + ms + " ms");
}

}  // namespace platform::oslog
