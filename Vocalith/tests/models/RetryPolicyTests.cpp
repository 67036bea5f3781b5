#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HubTestSupport.hpp"
#include "foundation/NSError.hpp"
#include "foundation/TaskCancellation.hpp"
#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/RetryPolicy.hpp"

namespace f = platform::foundation;
using vocalith::DownloadError;
using vocalith::RetryPolicy;

namespace {
std::exception_ptr urlError(int code) { return std::make_exception_ptr(f::makeURLError(code, "http://x/")); }
std::exception_ptr failed(const char* domain, int code) {
    return std::make_exception_ptr(DownloadError::downloadFailed("p", std::make_shared<const f::NSError>(domain, code)));
}
}  // namespace

TEST(RetryPolicy, ClassifiesTransientAndFinalErrors) {
    namespace C = f::URLErrorCode;
    for (int code : {C::timedOut, C::cannotFindHost, C::cannotConnectToHost, C::networkConnectionLost,
                     C::dnsLookupFailed, C::resourceUnavailable, C::notConnectedToInternet, C::secureConnectionFailed})
        EXPECT_TRUE(RetryPolicy::isRetryable(urlError(code))) << code;
    for (int code : {C::cancelled, C::badURL, C::serverCertificateUntrusted, C::unknown})
        EXPECT_FALSE(RetryPolicy::isRetryable(urlError(code))) << code;

    const std::pair<std::exception_ptr, bool> cases[] = {
        {std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true},
        {failed("HTTP", 503), true},
        {failed("HTTP", 404), false},
        {failed("Other", 503), false},
        {std::make_exception_ptr(DownloadError::modelNotFound("x")), false},
        {std::make_exception_ptr(DownloadError::htmlErrorResponse("x", "")), false},
        {std::make_exception_ptr(DownloadError::invalidArtifact("x", "r")), true},
        {std::make_exception_ptr(DownloadError::stalled("x", 1)), true},
        {std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
        {std::make_exception_ptr(DownloadError::modelMissing("x", {})), false},
        {std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {std::make_exception_ptr(f::CancellationError()), false},
        {std::make_exception_ptr(std::runtime_error("parse")), false},
        {std::make_exception_ptr(RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::stalled("x", 1)), 1)), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(RetryPolicy::isRetryable(cases[i].first), cases[i].second) << i;
}

TEST(RetryPolicy, RecognisesCancellationThroughChainsOfUnderlyingErrors) {
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(f::CancellationError())));
    EXPECT_TRUE(RetryPolicy::isCancellation(urlError(f::URLErrorCode::cancelled)));
    EXPECT_FALSE(RetryPolicy::isCancellation(urlError(f::URLErrorCode::timedOut)));

    f::NSError outer("Outer", 1);
    auto middle = std::make_shared<f::NSError>("Middle", 2);
    middle->mutableUserInfo().underlying = std::make_shared<f::NSError>(f::NSCocoaErrorDomain, 3072);
    outer.mutableUserInfo().underlying = middle;
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(outer)));

    auto a = std::make_shared<f::NSError>("A", 1);
    auto b = std::make_shared<f::NSError>("B", 2);
    a->mutableUserInfo().underlying = b;
    b->mutableUserInfo().underlying = a;  // a loop without a cancellation
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(*a)));
    b->mutableUserInfo().underlying.reset();  // break the loop so both are freed
}

TEST(RetryPolicy, RetriesWithDoublingWaitsAndAWarningPerRetry) {
    hubtest::RecordedWaits waits;
    hubtest::LogCapture log;
    vocalith::AppLogger logger("DownloadUtils");
    int calls = 0;
    const int value = RetryPolicy::withRetry("file.bin", 4, 1.0, logger, [&](int n) {
        ++calls;
        EXPECT_EQ(n, calls);
        if (n < 4) throw DownloadError::stalled("file.bin", 120);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(waits.waits(), (std::vector<double>{1, 2, 4}));
    EXPECT_TRUE(log.contains("Download attempt 1 for file.bin failed: Download of file.bin stalled (no meaningful "
                             "progress for 120s); cancelled for retry.. Retrying in 1.0s."));
    EXPECT_TRUE(log.contains("Download attempt 3 for file.bin failed"));
    EXPECT_FALSE(log.contains("Download attempt 4"));
}

TEST(RetryPolicy, HonoursServerHintsUpToThirtySeconds) {
    struct Case {
        double hint;
        double wait;
        bool suffix;
    };
    for (const Case c : {Case{10, 10, true}, Case{90, 30, true}, Case{0.5, 1, false}, Case{1, 1, false}}) {
        hubtest::RecordedWaits waits;
        hubtest::LogCapture log;
        vocalith::AppLogger logger("DownloadUtils");
        RetryPolicy::withRetry("f", 2, 1.0, logger, [&](int n) {
            if (n == 1)
                throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), c.hint);
            return 0;
        });
        ASSERT_EQ(waits.waits().size(), 1u);
        EXPECT_EQ(waits.waits()[0], c.wait) << c.hint;
        char expected[64];
        std::snprintf(expected, sizeof expected, "Retrying in %.1fs%s.", c.wait, c.suffix ? " (server Retry-After)" : "");
        EXPECT_TRUE(log.contains(expected)) << log.all();
    }
}

TEST(RetryPolicy, FinalErrorsAndTheLastAttemptEndTheRunUnwrapped) {
    hubtest::RecordedWaits waits;
    vocalith::AppLogger logger("DownloadUtils");
    int calls = 0;
    try {
        RetryPolicy::withRetry("f", 1, 1.0, logger, [&](int) -> int {
            ++calls;
            throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 5);
        });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::rateLimited);
    }
    EXPECT_THROW(RetryPolicy::withRetry("f", 4, 1.0, logger, [&](int) -> int {
                     ++calls;
                     throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::networkDisabled("x")), 1);
                 }),
                 DownloadError);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(waits.waits().empty());
}

TEST(RetryPolicy, CancellationDuringAWaitEndsTheRun) {
    vocalith::AppLogger logger("DownloadUtils");
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.request_stop();
    });
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        f::TaskCancellation::Scope scope(source.get_token());
        EXPECT_THROW(RetryPolicy::withRetry("f", 4, 20.0, logger, [&](int) -> int {
                         ++calls;
                         throw DownloadError::stalled("f", 1);
                     }),
                     f::CancellationError);
    }
    canceller.join();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
