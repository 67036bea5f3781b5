#pragma once
// Publishes the progress of one operation at a time as a stream of fractions.
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalith {

// The consuming end: fractions in order, then the end (or the error the session failed with).
class ProgressStream {
public:
    // Blocks for the next fraction; nothing at the end; throws the session's error.
    std::optional<double> next();

private:
    friend class ProgressEmitter;
    void send(double value);
    void finish(std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<double> buffer_;  // unbounded: a slow reader never holds up the producer
    bool ended_ = false;
    std::exception_ptr error_;
};

class ProgressEmitter {
public:
    ProgressEmitter() = default;

    // The open session's stream, or a new session whose first element is 0.0.
    std::shared_ptr<ProgressStream> ensureSession();
    void report(double progress);
    void finishSession();
    void failSession(std::exception_ptr error);

    bool isActive() const;

private:
    std::shared_ptr<ProgressStream> startSessionLocked();

    mutable std::mutex mutex_;  // one operation at a time
    std::shared_ptr<ProgressStream> stream_;
    bool isActive_ = false;
};

}  // namespace vocalith
