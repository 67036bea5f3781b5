#pragma once
// The data delegate of one streaming transfer: writes each chunk straight to the partial file
// (appending on a resumed answer, starting over on a full one), counts and reports bytes, runs the
// stall watchdog, and completes the awaiting call exactly once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/URLSession.hpp"
#include "models/DownloadProgress.hpp"

namespace vocalith {

class StallWatchdogTimer;

class StreamingDownloadDelegate : public platform::foundation::URLSessionDataDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    using ResponseCallback = std::function<void(const platform::foundation::URLResponse&)>;
    using Continuation = std::promise<platform::foundation::URLResponse>;

    // `maxBytes` of 1 or more: the file may not grow past it (the listed size); an answer that
    // announces more, or brings more, ends the transfer with nothing of the excess written.
    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, ByteCallback onProgress,
                              ResponseCallback onResponse, std::int64_t maxBytes = -1);
    ~StreamingDownloadDelegate() override;

    void attach(Continuation continuation, std::shared_ptr<platform::foundation::URLSessionTask> task);
    // The awaiting call was cancelled.
    void cancelFromAwaiter();
    // One watchdog check. A check that comes less than half a window after the window began (a
    // timer catching up after its thread was held up) judges nothing; a late one judges the whole
    // real time since the window began.
    void checkStall();
    void checkStall(std::chrono::steady_clock::time_point now);

    platform::foundation::ResponseDisposition didReceiveResponse(platform::foundation::URLSessionTask& task,
                                                                 const platform::foundation::URLResponse& response) override;
    void didReceiveData(platform::foundation::URLSessionTask& task, std::span<const std::uint8_t> data) override;
    void didComplete(platform::foundation::URLSessionTask& task,
                     const std::optional<platform::foundation::NSError>& error) override;

    // The expected total from "Content-Range" (the piece after the last "/"), else the offset
    // plus the content length, else -1.
    static std::int64_t expectedTotal(const platform::foundation::URLResponse& response, std::int64_t offset);
    // The first byte of a "Content-Range: bytes S-E/T" value.
    static std::optional<std::int64_t> contentRangeStart(const std::string& value);

private:
    struct State {
        std::optional<Continuation> continuation;
        std::shared_ptr<platform::foundation::URLSessionTask> task;
        int handle = -1;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        bool finished = false;
        std::shared_ptr<StallWatchdogTimer> watchdog;
        std::int64_t bytesAtWindowStart = 0;
        std::chrono::steady_clock::time_point windowStart = std::chrono::steady_clock::now();
        bool stalled = false;
        bool cancelled = false;
    };

    const std::filesystem::path destination_;
    const std::int64_t resumeOffset_;
    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const std::int64_t maxBytes_;
    const ByteCallback onProgress_;
    const ResponseCallback onResponse_;
    std::mutex mutex_;
    State state_;
};

}  // namespace vocalith
