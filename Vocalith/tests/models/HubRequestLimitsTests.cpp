// No hub request waits without end: a listing page, an answer taken whole and a file transfer that
// stop making progress (headers and then nothing, or a byte a second) end with the client's own
// stall error once the watchdog's window has passed; one that keeps arriving past the deadline of
// its kind ends with the session's timeout.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HubTestSupport.hpp"
#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/FileDownloader.hpp"
#include "models/HFTreeLister.hpp"
#include "models/ModelRegistry.hpp"

namespace f = platform::foundation;
namespace fs = std::filesystem;
using tavro::hubserver::Fault;
using vocalith::DownloadError;
using vocalith::FileDownloader;
using vocalith::HFClient;
using vocalith::HFTreeLister;
using vocalith::RequestLimits;

namespace {

constexpr const char* kLimitedListing = "/api/models/o/r/tree/main";
constexpr const char* kLimitedFile = "/o/r/resolve/main/config.json";

class HubRequestLimits : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        for (int i = 0; i < 8; ++i) put("o/r", "main", "file" + std::to_string(i) + ".bin", hubtest::payload(10));
        put("o/r", "main", "config.json", "{\"entries\":[" + std::string(2000, ' ') + "]}");
    }

    struct Kind {
        std::string name;
        std::string path;          // on the hub
        std::string namedInError;  // what the stall error names
        std::string timeoutText;   // how a timeout begins
        std::function<void(const RequestLimits&)> request;
    };

    std::vector<Kind> kinds() {
        const std::string base = server->baseURL();
        return {
            {"listing page", kLimitedListing, base + kLimitedListing,
             "A page of the listing of o/r at main from the hub at " + base +
                 " timed out (The request timed out.): "
                 "0 page(s) and 0 file(s) listed so far; the page in flight was " +
                 base + kLimitedListing + ".",
             [](const RequestLimits& limits) {
                 HFTreeLister::listTree(
                     "o/r", "main", "", [](const std::string&, bool) { return true; },
                     HFTreeLister::fetch(HFClient::session(), limits));
             }},
            {"answer", kLimitedFile, base + kLimitedFile,
             "Fetching config.json from the hub at " + base + " timed out (The request timed out.)",
             [](const RequestLimits& limits) {
                 FileDownloader::fetchData(vocalith::ModelRegistry::resolveModel("o/r", "config.json", "main"),
                                           "config.json", 1, 0.0, std::nullopt, limits);
             }},
            {"file transfer", kLimitedFile, "config.json",
             "Fetching config.json from the hub at " + base + " timed out (The request timed out.)",
             [this](const RequestLimits& limits) {
                 const fs::path partial = fs::path(cache.path()) / "config.json.partial";
                 f::URLRequest request(
                     vocalith::ModelRegistry::resolveModel("o/r", "config.json", "main").absoluteString());
                 FileDownloader::streamDownload(request, partial, 0, "config.json", limits.minStallBytes,
                                                limits.stallWindow, std::nullopt, nullptr, nullptr, -1,
                                                limits.deadline);
             }},
        };
    }
};

TEST_F(HubRequestLimits, ARequestThatStopsMakingProgressEndsWithTheClientsStallError) {
    const RequestLimits limits{.minStallBytes = 64, .stallWindow = 0.5, .deadline = 600};
    for (const auto& kind : kinds()) {
        for (const auto& [what, fault] : {std::pair{"headers and then nothing", Fault::stallAfter(0, 60)},
                                          std::pair{"a byte a second", Fault::throttle(1, 1.0)}}) {
            SCOPED_TRACE(kind.name + ", " + what);
            server->addFault(kind.path, fault);
            try {
                kind.request(limits);
                ADD_FAILURE() << "no error";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.kind(), DownloadError::Case::stalled) << e.what();
                EXPECT_EQ(std::string(e.what()),
                          "Download of " + kind.namedInError + " stalled (no meaningful progress for 0s); cancelled.");
            }
            // None of these is tried again, so nothing says it will be.
            EXPECT_TRUE(log.contains("Download of " + kind.namedInError + " stalled (<64 bytes in 0s); cancelling."));
            EXPECT_FALSE(log.contains("for retry"));
            server->clearFaults();
            log.clear();
        }
    }
}

TEST_F(HubRequestLimits, ARequestThatOutlastsItsDeadlineEndsWithTheSessionsTimeout) {
    // The watchdog off: the body keeps coming at 8 bytes every 50 ms, taking seconds in all.
    const RequestLimits limits{.minStallBytes = 0, .stallWindow = 0, .deadline = 0.6};
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        server->addFault(kind.path, Fault::throttle(8, 0.05));
        try {
            kind.request(limits);
            ADD_FAILURE() << "no error";
        } catch (const f::NSError& e) {
            EXPECT_EQ(e.domain(), f::NSURLErrorDomain);
            EXPECT_EQ(e.code(), f::URLErrorCode::timedOut);
            EXPECT_EQ(e.localizedDescription(), kind.timeoutText);
        }
        server->clearFaults();
    }
}

// Pages that each arrive inside the watchdog's window (a few bytes every 150 ms) do not keep a
// listing going for ever: the whole listing has its own deadline, and the error says how far it got.
TEST_F(HubRequestLimits, AListingWhosePagesEachArriveInTimeEndsAtItsOwnDeadline) {
    startServer({.pageSize = 1});
    server->addFault(kLimitedListing, Fault::throttle(16, 0.15), -1);
    const RequestLimits page{.minStallBytes = 1, .stallWindow = 1.0, .deadline = 600};
    const auto start = std::chrono::steady_clock::now();
    try {
        HFTreeLister::listTree(
            "o/r", "main", "", [](const std::string&, bool) { return true; },
            HFTreeLister::fetch(HFClient::session(), page, 1.5));
        ADD_FAILURE() << "the listing ran to its end";
    } catch (const f::NSError& e) {
        EXPECT_EQ(e.code(), f::URLErrorCode::timedOut);
        const std::string text = e.localizedDescription();
        const std::string head = "The listing of o/r at main from the hub at " + server->baseURL() +
                                 " did not finish within its deadline of 1.5 s: ";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        // Pages of one entry each: as many files as pages came, the page in flight named.
        const std::size_t pages = std::stoul(text.substr(head.size()));
        EXPECT_NE(text.find(std::to_string(pages) + " page(s) and " + std::to_string(pages) + " file(s) listed so far"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("the page in flight was " + server->baseURL() + kLimitedListing), std::string::npos)
            << text;
        EXPECT_FALSE(log.contains("stalled"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
