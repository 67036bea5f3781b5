#include "models/RetryPolicy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/NSError.hpp"
#include "foundation/TaskCancellation.hpp"
#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"

namespace vocalith {

using platform::foundation::CancellationError;
using platform::foundation::NSError;

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : std::runtime_error(describe(underlying)), underlying_(std::move(underlying)), retryAfter_(retryAfter) {}

namespace {
std::mutex gSleeperMutex;
RetryPolicy::Sleeper gSleeper;
}  // namespace

void RetryPolicy::setSleeper(Sleeper sleeper) {
    std::lock_guard lock(gSleeperMutex);
    gSleeper = std::move(sleeper);
}

void RetryPolicy::sleep(double seconds) {
    Sleeper sleeper;
    {
        std::lock_guard lock(gSleeperMutex);
        sleeper = gSleeper;
    }
    if (!sleeper) {
        platform::foundation::TaskCancellation::sleep(seconds);
        return;
    }
    platform::foundation::TaskCancellation::checkCancellation();
    sleeper(seconds);
    platform::foundation::TaskCancellation::checkCancellation();
}

std::string RetryPolicy::describe(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

double RetryPolicy::afterFailure(std::exception_ptr error, const std::string& label, int attempt, int maxAttempts,
                                 double minBackoff, const AppLogger& logger) {
    std::exception_ptr effective = error;
    std::optional<double> hint;
    try {
        std::rethrow_exception(error);
    } catch (const RetryAfterHint& h) {
        effective = h.underlying();
        hint = h.retryAfter();
    } catch (...) {
    }
    if (attempt >= maxAttempts || !isRetryable(effective)) std::rethrow_exception(effective);

    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    const double hintWait = hint ? std::min(*hint, maxHintWait) : 0.0;
    const double wait = std::max(backoff, hintWait);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", wait);
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " + describe(effective) +
                   ". Retrying in " + seconds + "s" + (hintWait > backoff ? " (server Retry-After)" : "") + ".");
    return wait;
}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const NSError& e) {
        if (e.domain() != platform::foundation::NSURLErrorDomain) return false;
        namespace C = platform::foundation::URLErrorCode;
        switch (e.code()) {
            case C::timedOut:
            case C::cannotFindHost:
            case C::cannotConnectToHost:
            case C::networkConnectionLost:
            case C::dnsLookupFailed:
            case C::resourceUnavailable:
            case C::notConnectedToInternet:
            case C::secureConnectionFailed:
                return true;
            default:
                return false;
        }
    } catch (const DownloadError& e) {
        switch (e.kind()) {
            case DownloadError::Case::rateLimited:
            case DownloadError::Case::invalidArtifact:
            case DownloadError::Case::stalled:
                return true;
            case DownloadError::Case::downloadFailed: {
                const auto& u = e.underlying();
                return u && u->domain() == "HTTP" && u->code() >= 500 && u->code() <= 599;
            }
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const NSError& e) {
        std::set<const NSError*> visited{&e};
        const NSError* current = &e;
        while (current) {
            if (current->domain() == platform::foundation::NSURLErrorDomain &&
                current->code() == platform::foundation::URLErrorCode::cancelled)
                return true;
            if (current->domain() == platform::foundation::NSCocoaErrorDomain &&
                current->code() == platform::foundation::CocoaErrorCode::userCancelled)
                return true;
            const NSError* next = current->userInfo().underlying.get();
            if (!next || !visited.insert(next).second) return false;
            current = next;
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace vocalith
