#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "HubTestSupport.hpp"
#include "foundation/TaskCancellation.hpp"
#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/FileDownloader.hpp"
#include "models/ModelRegistry.hpp"

namespace f = platform::foundation;
namespace fs = std::filesystem;
using tavro::hubserver::Fault;
using tavro::hubserver::HubServer;
using vocalith::DownloadError;
using vocalith::FileDownloader;
using vocalith::RemoteFile;

namespace {
constexpr const char* kPath = "/o/r/resolve/main/model.bin";

class FileDownloaderTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        content = hubtest::payload(1000, 5);
        put("o/r", "main", "model.bin", content);
        dest = fs::path(cache.path()) / "repo" / "model.bin";
        partial = FileDownloader::partialFileFor(dest);
        validator = FileDownloader::validatorFileFor(partial);
    }
    FileDownloader::Outcome ensure(std::int64_t size = 1000, vocalith::DownloadConfig config = quickConfig(),
                                   vocalith::ByteCallback onBytes = {}) {
        return FileDownloader::ensure(RemoteFile{"model.bin", size}, "o/r", dest, "main", false, config, std::nullopt,
                                      onBytes);
    }
    template <typename F>
    DownloadError failure(F&& body) {
        try {
            body();
        } catch (const DownloadError& e) {
            return e;
        }
        ADD_FAILURE() << "no DownloadError";
        return DownloadError::invalidResponse();
    }

    std::string content;
    fs::path dest, partial, validator;
};

TEST_F(FileDownloaderTest, PresentAndEmptyFilesNeedNoRequest) {
    hubtest::writeFile(dest, "");
    EXPECT_EQ(ensure(), FileDownloader::Outcome::alreadyPresent);
    fs::remove(dest);
    EXPECT_EQ(ensure(0), FileDownloader::Outcome::createdEmpty);
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(FileDownloaderTest, DownloadsIntoThePartialFileThenMovesItIntoPlace) {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::mutex m;
    EXPECT_EQ(ensure(1000, quickConfig(),
                     [&](std::int64_t b, std::int64_t t) {
                         std::lock_guard l(m);
                         calls.emplace_back(b, t);
                     }),
              FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, 1000);
    EXPECT_EQ(calls.back().second, 1000);
    ASSERT_EQ(server->requestsTo(kPath).size(), 1u);
    EXPECT_FALSE(server->requestsTo(kPath)[0].header("range"));

    // A size of -1 downloads and skips the size comparison.
    fs::remove(dest);
    EXPECT_EQ(ensure(-1), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hubtest::readAll(dest), content);
}

TEST_F(FileDownloaderTest, LinksPlantedWhereItWritesAreNeverWrittenThrough) {
    // Someone else's files, linked in at the places a download writes to.
    const fs::path theirs = fs::path(cache.path()) / "theirs";
    fs::create_directories(theirs);
    const fs::path theirPartial = theirs / "partial", theirValidator = theirs / "validator";
    hubtest::writeFile(theirPartial, content.substr(0, 500));
    hubtest::writeFile(theirValidator, HubServer::etagFor(content) + "\n");
    fs::create_directories(partial.parent_path());
    fs::create_symlink(theirPartial, partial);
    fs::create_symlink(theirValidator, validator);

    EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_FALSE(fs::is_symlink(dest));
    EXPECT_FALSE(server->requestsTo(kPath).at(0).header("range"));  // nothing of theirs is resumed
    EXPECT_EQ(hubtest::readAll(theirPartial), content.substr(0, 500));
    EXPECT_EQ(hubtest::readAll(theirValidator), HubServer::etagFor(content) + "\n");
}

// What stands where the partial file goes and is not a file of the user's own (a pipe, another
// user's file) is neither waited on nor written: the download fails, naming it.
TEST_F(FileDownloaderTest, APipeOrAnotherUsersFileAtThePartialPathIsRefused) {
    fs::create_directories(partial.parent_path());
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    std::string message;
    try {
        ensure();
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_NE(message.find(partial.string()), std::string::npos) << message;
    EXPECT_NE(message.find("something other than a regular file is in the way"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_fifo(partial));
    EXPECT_FALSE(fs::exists(dest));
    if (::geteuid() == 0) {
        fs::remove(partial);
        hubtest::writeFile(partial, std::string(500, 'T'));
        hubtest::writeFile(validator, HubServer::etagFor(content) + "\n");
        for (const auto& p : {partial, validator}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        message.clear();
        try {
            ensure();
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("belongs to another user"), std::string::npos) << message;
        EXPECT_FALSE(server->requestsTo(kPath).back().header("range")) << "nothing of theirs is resumed";
        EXPECT_FALSE(fs::exists(dest));
    }
}

TEST_F(FileDownloaderTest, ResumesWithRangeAndIfRangeWhenTheValidatorMatches) {
    hubtest::writeFile(partial, content.substr(0, 500));
    hubtest::writeFile(validator, HubServer::etagFor(content) + "\n");
    std::vector<std::int64_t> seen;
    ensure(1000, quickConfig(), [&](std::int64_t b, std::int64_t) { seen.push_back(b); });
    EXPECT_EQ(hubtest::readAll(dest), content);
    const auto req = server->requestsTo(kPath).at(0);
    EXPECT_EQ(req.header("range"), "bytes=500-");
    EXPECT_EQ(req.header("if-range"), HubServer::etagFor(content));
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.front(), 500);
    EXPECT_TRUE(log.contains("Resuming model.bin from byte 500 (attempt 1)"));
}

TEST_F(FileDownloaderTest, AStaleValidatorGetsTheWholeFileAndStartsOver) {
    hubtest::writeFile(partial, std::string(500, 'Q'));
    hubtest::writeFile(validator, "\"abc\"");
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_EQ(server->requestsTo(kPath).at(0).header("if-range"), "\"abc\"");
}

TEST_F(FileDownloaderTest, APartialWithoutUsableValidatorIsRemovedFirst) {
    for (const char* v : {(const char*)nullptr, "  \n"}) {
        fs::remove(dest);
        server->clearRequests();
        hubtest::writeFile(partial, std::string(500, 'Q'));
        if (v) hubtest::writeFile(validator, v);
        ensure();
        EXPECT_EQ(hubtest::readAll(dest), content);
        EXPECT_FALSE(server->requestsTo(kPath).at(0).header("range"));
    }
}

TEST_F(FileDownloaderTest, ACompletePartialIsAcceptedWithoutAnyRequest) {
    hubtest::writeFile(partial, content);
    hubtest::writeFile(validator, "\"v\"");
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_FALSE(fs::exists(validator));
    EXPECT_EQ(server->requestCount(), 0u);

    // Larger than listed: removed and fetched again from byte 0 in the same attempt.
    fs::remove(dest);
    hubtest::writeFile(partial, content + "extra");
    hubtest::writeFile(validator, "\"v\"");
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    ASSERT_EQ(server->requestsTo(kPath).size(), 1u);
    EXPECT_FALSE(server->requestsTo(kPath)[0].header("range"));
}

TEST_F(FileDownloaderTest, ATruncatedBodyIsResumedOnTheNextAttempt) {
    server->addFault(kPath, Fault::truncateAfter(300));
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    const auto reqs = server->requestsTo(kPath);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("range"), "bytes=300-");
    EXPECT_EQ(reqs[1].header("if-range"), HubServer::etagFor(content));
    EXPECT_EQ(waits.waits(), (std::vector<double>{1.0}));
    EXPECT_TRUE(log.contains("Download attempt 1 for model.bin failed: The network connection was lost."));
}

TEST_F(FileDownloaderTest, TheWatchdogCancelsAStalledTransferAndTheNextAttemptResumes) {
    server->addFault(kPath, Fault::stallAfter(100, 10));
    auto config = quickConfig();
    config.minStallBytes = 1;
    config.stallWindow = 0.3;
    const auto start = std::chrono::steady_clock::now();
    ensure(1000, config);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(hubtest::readAll(dest), content);
    const auto reqs = server->requestsTo(kPath);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("range"), "bytes=100-");
    EXPECT_TRUE(log.contains("Download of model.bin stalled (<1 bytes in 0s); cancelling for retry."));
    EXPECT_TRUE(log.contains("stalled (no meaningful progress for 0s); cancelled for retry."));

    // Stalling on every attempt: the last one promises no retry, in the warning or the error.
    fs::remove(dest);
    fs::remove(partial);
    fs::remove(validator);
    log.clear();
    server->addFault(kPath, Fault::stallAfter(0, 10), -1);
    auto e = failure([&] { ensure(1000, config); });
    EXPECT_EQ(e.kind(), DownloadError::Case::stalled);
    EXPECT_EQ(std::string(e.what()), "Download of model.bin stalled (no meaningful progress for 0s); cancelled.");
    EXPECT_EQ(server->requestsTo(kPath).size(), 2u + 4u);
    EXPECT_EQ(log.count("Download of model.bin stalled (<1 bytes in 0s); cancelling for retry."), 3);
    EXPECT_TRUE(log.contains("Download of model.bin stalled (<1 bytes in 0s); cancelling."));
}

// A name as long as the file system allows downloads, and resumes: its partial and validator files
// take names that fit beside it, the same on every run, apart for names that differ anywhere.
TEST_F(FileDownloaderTest, ANameOfNameMaxBytesDownloadsAndResumes) {
    for (const std::string& name :
         {std::string(NAME_MAX, 'n'), std::string(NAME_MAX - 11, 'n'), std::string(NAME_MAX - 3, 'n') + "\xc3\xa9"}) {
        SCOPED_TRACE(name.size());
        put("o/r", "main", name, content);
        const std::string remote = "/o/r/resolve/main/" + name;
        const fs::path target = fs::path(cache.path()) / "repo" / name;
        server->addFault(remote, Fault::truncateAfter(300));
        EXPECT_EQ(FileDownloader::ensure(RemoteFile{name, 1000}, "o/r", target, "main", false, quickConfig(),
                                         std::nullopt, {}),
                  FileDownloader::Outcome::downloaded);
        EXPECT_EQ(hubtest::readAll(target), content);
        const auto reqs = server->requestsTo(remote);
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].header("range"), "bytes=300-");
        const fs::path partialName = FileDownloader::partialFileFor(target).filename();
        EXPECT_LE(FileDownloader::validatorFileFor(partialName).string().size() + 7, std::size_t{NAME_MAX});
        EXPECT_NE(FileDownloader::partialNameFor(name.substr(0, name.size() - 1) + "m"), partialName.string());
        EXPECT_FALSE(fs::exists(FileDownloader::partialFileFor(target)));
    }
}

// 100-byte chunks every 50 ms for 1.5 s: each window carries far more than the least bytes but fewer
// chunks than that, so only a count of bytes passes it. The window is long against the pauses of a
// loaded machine (the sender sleeps between chunks, and a quarter-second window was overrun by them).
TEST_F(FileDownloaderTest, SteadySlowProgressIsNotAStall) {
    content = hubtest::payload(3000, 5);
    put("o/r", "main", "model.bin", content);
    server->addFault(kPath, Fault::throttle(100, 0.05));
    auto config = quickConfig();
    config.minStallBytes = 300;
    config.stallWindow = 1.0;
    ensure(3000, config);
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_EQ(server->requestsTo(kPath).size(), 1u);
    EXPECT_FALSE(log.contains("stalled"));
}

TEST_F(FileDownloaderTest, RateLimitsAreRetriedWithTheServersHintCapped) {
    server->addFault(kPath, Fault::httpStatus(429, "", "text/plain", {{"Retry-After", "3"}}));
    server->addFault(kPath, Fault::httpStatus(503, "", "text/plain", {{"Retry-After", "90"}}));
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_EQ(waits.waits(), (std::vector<double>{3.0, 30.0}));
    EXPECT_TRUE(
        log.contains("Hugging Face rate limit encountered: Rate limited while downloading model.bin (HTTP 429). "
                     "Retrying in 3.0s (server Retry-After)."));
}

TEST_F(FileDownloaderTest, ClientErrorsFailAtOnceServerErrorsAreRetried) {
    hubtest::writeFile(partial, content.substr(0, 200));
    hubtest::writeFile(validator, HubServer::etagFor(content));
    server->addFault(kPath, Fault::httpStatus(404, "<!DOCTYPE html><html>404</html>"));
    auto e = failure([&] { ensure(); });
    EXPECT_EQ(e.kind(), DownloadError::Case::downloadFailed);
    EXPECT_EQ(e.underlying()->domain(), "HTTP");
    EXPECT_EQ(e.underlying()->code(), 404);
    EXPECT_EQ(server->requestsTo(kPath).size(), 1u);
    EXPECT_EQ(fs::file_size(partial), 200u);  // kept for a later resume

    server->addFault(kPath, Fault::httpStatus(500), 2);
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    EXPECT_EQ(waits.waits(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(FileDownloaderTest, ARejectedRangeClearsThePartialAndStartsOver) {
    hubtest::writeFile(partial, hubtest::payload(1500, 9));
    hubtest::writeFile(validator, HubServer::etagFor(content));
    ensure(-1);
    EXPECT_EQ(hubtest::readAll(dest), content);
    const auto reqs = server->requestsTo(kPath);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("range"), "bytes=1500-");
    EXPECT_FALSE(reqs[1].header("range"));
    EXPECT_TRUE(log.contains("server rejected resume range (416)"));
}

TEST_F(FileDownloaderTest, AResumedAnswerForOtherBytesIsNotAppended) {
    hubtest::writeFile(partial, content.substr(0, 500));
    hubtest::writeFile(validator, HubServer::etagFor(content));
    server->addFault(kPath, Fault::httpStatus(206, content.substr(0, 100), "application/octet-stream",
                                              {{"Content-Range", "bytes 0-99/1000"}}));
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    const auto reqs = server->requestsTo(kPath);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[1].header("range"));
}

TEST_F(FileDownloaderTest, HtmlAnswersAreRefusedAndNotCached) {
    server->addFault(kPath, Fault::httpStatus(200, "<html><body>login</body></html>", "Text/HTML; Charset=UTF-8"), -1);
    auto e = failure([&] { ensure(); });
    EXPECT_EQ(e.reason(), "server returned Content-Type: text/html; charset=utf-8");
    EXPECT_EQ(server->requestsTo(kPath).size(), 4u);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dest));

    server->clearFaults();
    server->addFault(kPath, Fault::httpStatus(200, "<!doctype html><p>x</p>", "application/octet-stream"), -1);
    EXPECT_EQ(failure([&] { ensure(-1); }).reason(), "response body begins with HTML markup");
}

TEST_F(FileDownloaderTest, AWeakEtagLeavesNothingToResumeWith) {
    startServer({.weakETags = true, .sendLastModified = false});
    hubtest::writeFile(validator, "old");
    server->addFault(kPath, Fault::truncateAfter(300));
    ensure();
    EXPECT_EQ(hubtest::readAll(dest), content);
    const auto reqs = server->requestsTo(kPath);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[1].header("range"));  // no validator recorded, so the retry starts at 0
}

TEST_F(FileDownloaderTest, OfflineModeSendsNothingAndChangesNothing) {
    hubtest::writeFile(partial, "abc");
    vocalith::HFClient::setOfflineMode(true);
    EXPECT_EQ(failure([&] { ensure(); }).errorDescription(), "Vocalith offline mode: download(model.bin) blocked");
    auto url = vocalith::ModelRegistry::resolveModel("o/r", "model.bin", "main");
    EXPECT_EQ(failure([&] { FileDownloader::fetchData(url, "vocab", 4, 1.0, std::nullopt); }).errorDescription(),
              "Vocalith offline mode: fetchFile(vocab) blocked");
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(hubtest::readAll(partial), "abc");
}

TEST_F(FileDownloaderTest, CancellingTheCallerStopsTheTransferAndKeepsThePartial) {
    server->addFault(kPath, Fault::stallAfter(400, 10));
    std::stop_source source;
    // Cancel once the first 400 bytes are on disk (the server then stalls for 10 s); a fixed delay
    // could fire before they arrived on a loaded machine.
    std::thread canceller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        const auto onDisk = [&] {
            std::error_code ec;
            const auto n = fs::file_size(partial, ec);
            return ec ? 0 : n;
        };
        while (std::chrono::steady_clock::now() < deadline && onDisk() < 400) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source.request_stop();
    });
    long code = 0;
    {
        f::TaskCancellation::Scope scope(source.get_token());
        try {
            ensure();
        } catch (const f::NSError& e) {
            code = e.code();
        }
    }
    canceller.join();
    EXPECT_EQ(code, f::URLErrorCode::cancelled);
    EXPECT_EQ(server->requestsTo(kPath).size(), 1u);
    EXPECT_EQ(fs::file_size(partial), 400u);
    EXPECT_TRUE(fs::exists(validator));
}

TEST_F(FileDownloaderTest, TheTokenTravelsInTheHeaderAndNeverIntoTheLog) {
    env.set("HF_TOKEN", "hf_do_not_log_me");
    server->addFault(kPath, Fault::truncateAfter(10));
    ensure();
    for (const auto& r : server->requestsTo(kPath)) EXPECT_EQ(r.header("authorization"), "Bearer hf_do_not_log_me");
    EXPECT_FALSE(log.contains("hf_do_not_log_me"));
}

TEST_F(FileDownloaderTest, FetchDataChecksTheAnswerLikeAFile) {
    put("o/r", "main", "vocab.json", "{\"a\":1}");
    auto url = vocalith::ModelRegistry::resolveModel("o/r", "vocab.json", "main");
    auto body = FileDownloader::fetchData(url, "vocab", 4, 1.0, std::nullopt);
    EXPECT_EQ(std::string(body.begin(), body.end()), "{\"a\":1}");

    server->addFault("/o/r/resolve/main/vocab.json", Fault::httpStatus(200, "<html></html>", "text/html"), -1);
    EXPECT_EQ(failure([&] { FileDownloader::fetchData(url, "vocab", 2, 1.0, std::nullopt); }).reason(),
              "server returned Content-Type: text/html");
    server->clearFaults();
    server->addFault("/o/r/resolve/main/vocab.json", Fault::httpStatus(404, "{}", "application/json"));
    EXPECT_EQ(failure([&] { FileDownloader::fetchData(url, "vocab", 4, 1.0, std::nullopt); }).kind(),
              DownloadError::Case::downloadFailed);
}

}  // namespace
