#pragma once
// The poster of direct typing and the record of its events' arrival at the target.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <variant>

#include "quartz/Event.hpp"

namespace quartz {
class EventTap;
}

namespace keysmith {

// The highest sequence number seen arriving at the target, for the whole process.
struct ArrivalRecord {
    std::mutex mutex;
    std::condition_variable arrived;
    std::int64_t highest = 0;
};
ArrivalRecord& arrivalRecord();

// The arrival tap, once it exists; its callback re-enables it through this.
extern std::atomic<quartz::EventTap*> ARRIVAL_PORT;
void arrival_tap_callback(quartz::CGEventType type, const quartz::Event& event);

struct ArrivalTracker {
    // Starts the tracker thread; it reports exactly once whether its tap is running. Never joined.
    static void start(pid_t pid, std::promise<bool> ready);
};

class UnicodePoster {
public:
    enum class Tracking { armed = 0, confirmed = 1, off = 2 };
    UnicodePoster(std::shared_ptr<quartz::EventSource> source, Tracking tracking, ArrivalRecord& record);

    // true when posted, false for an empty string, or the error message.
    std::variant<bool, std::string> post(const std::u16string& string);

    Tracking tracking() const { return tracking_; }
    bool unconfirmed() const { return unconfirmed_; }
    std::uint32_t sequence() const { return sequence_; }

private:
    std::shared_ptr<quartz::EventSource> source_;
    Tracking tracking_;
    ArrivalRecord& record_;
    std::uint32_t sequence_ = 0;
    bool unconfirmed_ = false;
};

}  // namespace keysmith
