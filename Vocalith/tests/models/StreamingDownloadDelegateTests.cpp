#include <gtest/gtest.h>

#include "HubTestSupport.hpp"
#include "foundation/TaskCancellation.hpp"
#include "foundation/URLError.hpp"
#include "foundation/URLSession.hpp"
#include "models/DownloadError.hpp"
#include "models/StreamingDownloadDelegate.hpp"

namespace f = platform::foundation;
namespace fs = std::filesystem;
using vocalith::DownloadError;
using vocalith::StreamingDownloadDelegate;

namespace {
f::URLResponse answer(int status, std::int64_t length, std::optional<std::string> contentRange = std::nullopt) {
    f::URLResponse r;
    r.isHTTP = true;
    r.statusCode = status;
    r.expectedContentLength = length;
    if (contentRange) r.headers.set("Content-Range", *contentRange);
    return r;
}

// Drives one delegate by hand, on a task that is never started.
struct Harness {
    explicit Harness(std::int64_t offset, std::int64_t minStallBytes = 1, double window = 1000)
        : partial(fs::path(dir.path()) / "model.bin.partial"),
          delegate(std::make_shared<StreamingDownloadDelegate>(
              partial, offset, "model.bin", minStallBytes, window,
              [this](std::int64_t b, std::int64_t t) { calls.emplace_back(b, t); }, nullptr)),
          session(f::URLSessionConfiguration{}, delegate),
          task(session.dataTask(f::URLRequest("http://127.0.0.1:1/x"))) {
        delegate->attach(std::move(continuation), task);
    }
    void chunk(std::size_t n) {
        std::vector<std::uint8_t> bytes(n, 'z');
        delegate->didReceiveData(*task, bytes);
    }
    tavro::testsupport::TempDir dir;
    fs::path partial;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::promise<f::URLResponse> continuation;
    std::future<f::URLResponse> result = continuation.get_future();
    std::shared_ptr<StreamingDownloadDelegate> delegate;
    f::URLSession session;
    std::shared_ptr<f::URLSessionTask> task;
};
}  // namespace

TEST(StreamingDownloadDelegate, ExpectedTotalComesFromContentRangeOrTheLength) {
    EXPECT_EQ(StreamingDownloadDelegate::expectedTotal(answer(206, 500, "bytes 500-999/1000"), 500), 1000);
    EXPECT_EQ(StreamingDownloadDelegate::expectedTotal(answer(206, 500, "bytes 500-999/*"), 500), 1000);
    EXPECT_EQ(StreamingDownloadDelegate::expectedTotal(answer(200, 700), 0), 700);
    EXPECT_EQ(StreamingDownloadDelegate::expectedTotal(answer(200, -1), 0), -1);
    EXPECT_EQ(StreamingDownloadDelegate::contentRangeStart("bytes 500-999/1000"), 500);
    EXPECT_FALSE(StreamingDownloadDelegate::contentRangeStart("items 1-2/3"));
}

TEST(StreamingDownloadDelegate, ResumedAnswersAppendFullAnswersStartOver) {
    Harness resumed(500);
    hubtest::writeFile(resumed.partial, std::string(500, 'a'));
    EXPECT_EQ(resumed.delegate->didReceiveResponse(*resumed.task, answer(206, 500, "bytes 500-999/1000")),
              f::ResponseDisposition::allow);
    resumed.chunk(100);
    ASSERT_EQ(resumed.calls.size(), 1u);
    EXPECT_EQ(resumed.calls[0], std::make_pair(std::int64_t{600}, std::int64_t{1000}));
    resumed.delegate->didComplete(*resumed.task, std::nullopt);
    EXPECT_EQ(fs::file_size(resumed.partial), 600u);

    Harness full(500);
    hubtest::writeFile(full.partial, std::string(500, 'a'));
    full.delegate->didReceiveResponse(*full.task, answer(200, 1000));
    full.chunk(10);
    EXPECT_EQ(full.calls.at(0), std::make_pair(std::int64_t{10}, std::int64_t{1000}));
    full.delegate->didComplete(*full.task, std::nullopt);
    EXPECT_EQ(fs::file_size(full.partial), 10u);

    Harness error(500);
    hubtest::writeFile(error.partial, std::string(500, 'a'));
    EXPECT_EQ(error.delegate->didReceiveResponse(*error.task, answer(404, 20)), f::ResponseDisposition::allow);
    error.chunk(20);
    EXPECT_TRUE(error.calls.empty());
    EXPECT_EQ(fs::file_size(error.partial), 500u);
    // The end the session gives every task, which lets go of the task the delegate holds.
    error.delegate->didComplete(*error.task, std::nullopt);
}

TEST(StreamingDownloadDelegate, AWindowWithFewerThanTheLeastBytesIsAStall) {
    Harness h(0, /*minStallBytes=*/1048576);
    h.delegate->didReceiveResponse(*h.task, answer(200, 4 * 1048576));
    const auto start = std::chrono::steady_clock::now();
    h.chunk(1048576);
    h.delegate->checkStall(start + std::chrono::seconds(1000));  // exactly the least: progress
    h.chunk(1048575);
    h.delegate->checkStall(start + std::chrono::seconds(2000));  // one byte short: stalled
    h.delegate->didComplete(*h.task, std::nullopt);
    try {
        h.result.get();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::stalled);
        EXPECT_EQ(e.window(), 1000);
    }
}

TEST(StreamingDownloadDelegate, ALateWatchdogJudgesRealTimeAndNeverFiresTwice) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    Harness h(0, /*minStallBytes=*/1000, /*window=*/10);
    const auto start = std::chrono::steady_clock::now();
    h.delegate->didReceiveResponse(*h.task, answer(200, 100000));
    // The watchdog's thread was held up for three windows while bytes kept arriving; its timer
    // then catches up with checks a moment apart. Only the first judges, over the real 30 s.
    h.chunk(3000);
    h.delegate->checkStall(start + seconds(30));
    h.delegate->checkStall(start + seconds(30) + milliseconds(2));
    h.delegate->checkStall(start + seconds(30) + milliseconds(4));
    h.chunk(1000);
    h.delegate->checkStall(start + seconds(40));
    h.delegate->didComplete(*h.task, std::nullopt);
    try {
        h.result.get();  // never started, so no response: anything but a stall
    } catch (const DownloadError& e) {
        EXPECT_NE(e.kind(), DownloadError::Case::stalled);
    }
}

TEST(StreamingDownloadDelegate, CompletionResumesTheCallerExactlyOnce) {
    Harness h(0);
    h.delegate->didReceiveResponse(*h.task, answer(200, 3));
    h.delegate->didComplete(*h.task, f::makeURLError(-1005, "http://x"));
    h.delegate->didComplete(*h.task, std::nullopt);  // a late second completion changes nothing
    try {
        h.result.get();
        FAIL();
    } catch (const f::NSError& e) {
        EXPECT_EQ(e.code(), -1005);
    }

    // Cancelled before it could be attached: the cancellation error, nothing started.
    tavro::testsupport::TempDir dir;
    auto delegate =
        std::make_shared<StreamingDownloadDelegate>(fs::path(dir.path()) / "p", 0, "p", 1, 1000, nullptr, nullptr);
    f::URLSession session(f::URLSessionConfiguration{}, delegate);
    delegate->cancelFromAwaiter();
    std::promise<f::URLResponse> promise;
    auto future = promise.get_future();
    delegate->attach(std::move(promise), session.dataTask(f::URLRequest("http://127.0.0.1:1/x")));
    EXPECT_THROW(future.get(), f::CancellationError);
}
