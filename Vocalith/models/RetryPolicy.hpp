#pragma once
// Whether a failed network operation is worth another attempt, and running attempts with
// doubling waits that honour the server's "Retry-After" hint.
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "runtime/AppLogger.hpp"

namespace vocalith {

class RetryPolicy {
public:
    // Carries the server's waiting time from an attempt to withRetry, which unwraps it.
    class RetryAfterHint : public std::runtime_error {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        const std::exception_ptr& underlying() const { return underlying_; }
        double retryAfter() const { return retryAfter_; }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
    };

    static constexpr double maxHintWait = 30.0;

    // Runs `operation(n)` for n = 1, 2, ... up to maxAttempts (at least 1); returns its first value
    // or throws the last error (a hint unwrapped).
    template <typename Operation>
    static auto withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                          Operation&& operation) -> std::invoke_result_t<Operation&, int> {
        for (int attempt = 1;; ++attempt) {
            try {
                return operation(attempt);
            } catch (...) {
                const double wait = afterFailure(std::current_exception(), label, attempt, maxAttempts, minBackoff, logger);
                sleep(wait);
            }
        }
    }

    static bool isRetryable(const std::exception_ptr& error);
    static bool isCancellation(const std::exception_ptr& error);

    // The localized description of any error.
    static std::string describe(const std::exception_ptr& error);

    // The wait between attempts; tests replace it so that nothing sleeps for seconds. The default
    // sleeps and throws the cancellation error when the current task is cancelled meanwhile.
    using Sleeper = std::function<void(double seconds)>;
    static void setSleeper(Sleeper sleeper);  // an empty function restores the default
    static void sleep(double seconds);

private:
    // Throws the effective error when the run ends here, else logs and returns the wait.
    static double afterFailure(std::exception_ptr error, const std::string& label, int attempt, int maxAttempts,
                               double minBackoff, const AppLogger& logger);
};

}  // namespace vocalith
