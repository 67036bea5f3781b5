#include "models/AnswerDelegate.hpp"

#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/StallWatchdog.hpp"

namespace vocalith {

namespace f = platform::foundation;

AnswerDelegate::AnswerDelegate(std::string path, std::uint64_t maxBytes, std::int64_t minStallBytes, double stallWindow,
                               bool retryFollows, bool keepErrorBody)
    : WatchedTransfer(std::move(path), minStallBytes, stallWindow, retryFollows),
      maxBytes_(maxBytes),
      keepErrorBody_(keepErrorBody) {}

void AnswerDelegate::attach(Continuation continuation, std::shared_ptr<f::URLSessionTask> task) {
    attachContinuation(continuation_, std::move(continuation), std::move(task));
}

f::ResponseDisposition AnswerDelegate::didReceiveResponse(f::URLSessionTask&, const f::URLResponse& response) {
    std::lock_guard lock(mutex_);
    if (response.isHTTP && (response.statusCode < 200 || response.statusCode > 299) && !keepErrorBody_) {
        statusOnly_ = true;
        return f::ResponseDisposition::cancel;
    }
    if (response.expectedContentLength >= 0 && static_cast<std::uint64_t>(response.expectedContentLength) > maxBytes_) {
        tooLarge_ = true;
        return f::ResponseDisposition::cancel;
    }
    return f::ResponseDisposition::allow;
}

void AnswerDelegate::didReceiveData(f::URLSessionTask&, std::span<const std::uint8_t> data) {
    std::shared_ptr<f::URLSessionTask> refused;
    {
        std::lock_guard lock(mutex_);
        if (tooLarge_) return;
        if (data.size() > maxBytes_ - body_.size()) {
            tooLarge_ = true;
            refused = cancelLocked();
        } else {
            body_.insert(body_.end(), data.begin(), data.end());
            bytes_ += static_cast<std::int64_t>(data.size());
        }
    }
    if (refused) refused->cancel();
}

void AnswerDelegate::didComplete(f::URLSessionTask& task, const std::optional<f::NSError>& error) {
    const std::optional<f::URLResponse> response = task.response();
    std::optional<Continuation> continuation;
    std::shared_ptr<StallWatchdogTimer> watchdog;
    bool tooLarge = false, stalled = false, statusOnly = false;
    std::vector<std::uint8_t> body;
    {
        std::lock_guard lock(mutex_);
        watchdog = takeWatchdogLocked();
        if (continuation_ && finishLocked()) {
            continuation = std::move(continuation_);
            continuation_.reset();
            tooLarge = tooLarge_;
            stalled = stalled_;
            statusOnly = statusOnly_;
            body = std::move(body_);
        }
    }
    if (watchdog) watchdog->cancel();
    if (!continuation) return;
    if (statusOnly && response) {
        continuation->set_value({{}, *response});
    } else if (tooLarge) {
        continuation->set_exception(std::make_exception_ptr(
            f::makeURLError(f::URLErrorCode::dataLengthExceedsMaximum, task.originalRequest().url)));
    } else if (stalled) {
        continuation->set_exception(
            std::make_exception_ptr(DownloadError::stalled(path_, stallWindow_, retryFollows_)));
    } else if (error) {
        continuation->set_exception(std::make_exception_ptr(*error));
    } else if (response) {
        continuation->set_value({std::move(body), *response});
    } else {
        continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

}  // namespace vocalith
