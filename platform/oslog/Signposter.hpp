#pragma once
// Points-of-interest intervals for profiling, as the system's signposts mark them: a named
// interval begins and ends on one signposter. Backed by the system log at debug level ("begin",
// "end" and the elapsed milliseconds, with an id that pairs the two), so intervals cost nothing
// unless debug logging is on.
#include <chrono>
#include <cstdint>
#include <string>

#include "oslog/UnifiedLog.hpp"

namespace platform::oslog {

class Signposter {
public:
    // The points-of-interest category.
    static constexpr const char* pointsOfInterest = "PointsOfInterest";

    Signposter(std::string subsystem, std::string category);

    class Interval {
    public:
        Interval(Interval&& other) noexcept;
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;
        Interval& operator=(Interval&&) = delete;
        ~Interval();
        // Ends the interval now; later calls (and the destructor) do nothing.
        void end();

    private:
        friend class Signposter;
        Interval(const Logger* logger, std::string name, std::uint64_t id);
        const Logger* logger_;
        std::string name_;
        std::uint64_t id_;
        std::chrono::steady_clock::time_point start_;
    };

    // The returned interval ends when it is destroyed, or at end().
    Interval beginInterval(std::string name) const;

private:
    Logger logger_;
};

}  // namespace platform::oslog
