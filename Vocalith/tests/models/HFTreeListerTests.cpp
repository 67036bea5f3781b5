#include <gtest/gtest.h>

#include <unistd.h>

#include "HubTestSupport.hpp"
#include "models/DownloadError.hpp"
#include "models/HFTreeLister.hpp"
#include "testsupport/FdCapture.hpp"
#include "testsupport/MalformedAddresses.hpp"

using tavro::hubserver::Fault;
using vocalith::DownloadError;
using vocalith::HFClient;
using vocalith::HFTreeLister;
using vocalith::RemoteFile;

namespace {
class ListerTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        put("o/r", "main", "a.json", "{}");
        put("o/r", "main", "b/c.bin", hubtest::payload(10));
        put("o/r", "main", "b/d/e.txt", "eee");
        put("o/r", "main", "b/f.txt", "ff");
        put("o/r", "main", "z.txt", "zz");
    }
    std::vector<RemoteFile> list(const std::string& folder = "", HFTreeLister::Include include = {}) {
        if (!include) include = [](const std::string&, bool) { return true; };
        return HFTreeLister::listTree("o/r", "main", folder, include, HFTreeLister::fetch(HFClient::session()));
    }
    template <typename F>
    DownloadError::Case failureOf(F&& body) {
        try {
            body();
        } catch (const DownloadError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no DownloadError";
        return DownloadError::Case::invalidResponse;
    }
};

TEST_F(ListerTest, ListsDepthFirstAcrossLinkedPages) {
    startServer({.pageSize = 2});
    const auto files = list();
    const std::vector<RemoteFile> expected{
        {"a.json", 2}, {"b/c.bin", 10}, {"b/d/e.txt", 3}, {"b/f.txt", 2}, {"z.txt", 2}};
    EXPECT_EQ(files, expected);
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/api/models/o/r/tree/main");
    EXPECT_EQ(requests[1].target, "/api/models/o/r/tree/main/b");
    EXPECT_GT(requests.size(), 4u);  // pages of two entries each

    EXPECT_EQ(list("b", [](const std::string& p, bool dir) { return !(dir && p == "b/d"); }),
              (std::vector<RemoteFile>{{"b/c.bin", 10}, {"b/f.txt", 2}}));
}

TEST_F(ListerTest, EntriesWithoutIntegerSizesGetMinusOneAndOddEntriesAreSkipped) {
    server->setListingBody("/api/models/o/r/tree/main", R"([
        {"type":"file","path":"nosize.bin"},
        {"type":"file","path":"null.bin","size":null},
        {"type":"file","path":"frac.bin","size":1.5},
        {"type":"file","path":"ok.bin","size":7},
        {"type":"symlink","path":"link"},
        {"path":"notype"},
        {"type":"file"}])");
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"nosize.bin", -1}, {"null.bin", -1}, {"frac.bin", -1}, {"ok.bin", 7}}));

    server->setListingBody("/api/models/o/r/tree/main", R"({"error":"nope"})");
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::invalidResponse);
    server->setListingBody("/api/models/o/r/tree/main", "[1,2]");
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::invalidResponse);
    server->setListingBody("/api/models/o/r/tree/main", "[{\"type\":");
    EXPECT_ANY_THROW(list());
}

TEST_F(ListerTest, HubErrorsBecomeTheirDownloadErrors) {
    server->addFault("/api/models/o/r/tree/main", Fault::httpStatus(503));
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::rateLimited);
    // A page of HTML with a success status is still no listing.
    server->addFault("/api/models/o/r/tree/main", Fault::httpStatus(200, "  <!DOCTYPE html><html>gone</html>"));
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::htmlErrorResponse);
    // An unknown repository answers 404 with a JSON object: the hub's refusal, not a bad listing.
    EXPECT_EQ(failureOf([&] {
                  HFTreeLister::listTree(
                      "o/missing", "main", "", [](const std::string&, bool) { return true; },
                      HFTreeLister::fetch(HFClient::session()));
              }),
              DownloadError::Case::downloadFailed);

    HFClient::setOfflineMode(true);
    const auto before = server->requestCount();
    try {
        list("b");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.errorDescription(), "Vocalith offline mode: listTree(/api/models/o/r/tree/main/b) blocked");
    }
    EXPECT_EQ(server->requestCount(), before);
}

TEST_F(ListerTest, ARepeatingCursorStopsTheListingWithWhatItHas) {
    const std::string self = server->baseURL() + "/api/models/o/r/tree/main";
    server->addFault("/api/models/o/r/tree/main",
                     Fault::httpStatus(200, R"([{"type":"file","path":"x.bin","size":1}])", "application/json",
                                       {{"Link", "<" + self + ">; rel=\"next\""}}),
                     -1);
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"x.bin", 1}}));
    EXPECT_TRUE(log.contains("Pagination cursor for repo root repeats " + self + "; stopping after 1 page(s)."));
}

// A next-page link can carry secrets (user information, a token in its query): the warning of a
// repeating cursor and the error of a foreign page name it without them.
TEST_F(ListerTest, NextPageLinksAreNamedWithoutTheirSecrets) {
    const std::string self = server->baseURL() + "/api/models/o/r/tree/main";
    const std::string page = R"([{"type":"file","path":"x.bin","size":1}])";
    for (const char* query : {"?cursor=2&access_token=S3CR3T", "?Token=S3CR3T#sig=S3CR3T", "?api_key=S3CR3T"}) {
        SCOPED_TRACE(query);
        server->clearFaults();
        server->addFault(
            "/api/models/o/r/tree/main",
            Fault::httpStatus(200, page, "application/json", {{"Link", "<" + self + query + ">; rel=\"next\""}}), -1);
        const std::string err = tavro::testsupport::outputOf(STDERR_FILENO, [&] {
            EXPECT_EQ(list(), (std::vector<RemoteFile>{{"x.bin", 1}, {"x.bin", 1}}));
        });
        EXPECT_NE(err.find("[WARN] [Vocalith.HFTreeLister] Pagination cursor for repo root repeats " + self),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("S3CR3T"), std::string::npos) << err;
        EXPECT_TRUE(log.contains("Pagination cursor for repo root repeats " + self)) << log.all();
        EXPECT_FALSE(log.contains("S3CR3T")) << log.all();
        log.clear();
    }
    const std::string port = std::to_string(server->port());
    for (const std::string& next :
         {std::string("http://ALICE:S3CR3T@127.0.0.1:1/api/models/o/r/tree/main?cursor=2"),
          std::string("http://127.0.0.1:1/api?cursor=2&X-Amz-Signature=S3CR3T&X-Amz-Credential=ALICE"),
          "https://127.0.0.1:" + port + "/api/models/o/r/tree/main?access_token=S3CR3T"}) {
        server->clearFaults();
        server->addFault("/api/models/o/r/tree/main",
                         Fault::httpStatus(200, page, "application/json", {{"Link", "<" + next + ">; rel=\"next\""}}));
        try {
            list();
            ADD_FAILURE() << next;
        } catch (const std::exception& e) {
            EXPECT_FALSE(tavro::testsupport::showsCredentials(e.what())) << e.what();
        }
    }
}

TEST_F(ListerTest, PathsThatCouldLeaveTheRepositoryAreRefused) {
    for (const char* bad : {"../escape.bin", "/etc/passwd", "a//b", "./a", "a/../../b", "a/.."}) {
        server->setListingBody("/api/models/o/r/tree/main",
                               std::string(R"([{"type":"file","path":")") + bad + R"(","size":1}])");
        try {
            list();
            ADD_FAILURE() << bad;
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Case::invalidArtifact) << bad;
            EXPECT_EQ(e.reason(), "unsafe path in repository listing");
        }
    }
    server->setListingBody("/api/models/o/r/tree/main", R"([{"type":"directory","path":".."}])");
    EXPECT_EQ(failureOf([&] { list(); }), DownloadError::Case::invalidArtifact);
}

TEST_F(ListerTest, ANextPageAwayFromTheHubIsNeverFetched) {
    env.set("HF_TOKEN", "hf_listing_secret");
    tavro::testsupport::TempDir otherDir;
    tavro::hubserver::HubServer foreign(otherDir.path());
    const std::string port = std::to_string(server->port());
    for (const std::string& next : {foreign.baseURL() + "/api/models/o/r/tree/main", std::string("file:///dev/zero"),
                                    "https://127.0.0.1:" + port + "/api/models/o/r/tree/main?cursor=1",
                                    "http://localhost:" + port + "/api/models/o/r/tree/main?cursor=1",
                                    std::string("/api/models/o/r/tree/main?cursor=1")}) {
        server->clearRequests();
        server->addFault("/api/models/o/r/tree/main",
                         Fault::httpStatus(200, R"([{"type":"file","path":"x.bin","size":1}])", "application/json",
                                           {{"Link", "<" + next + ">; rel=\"next\""}}));
        try {
            list();
            ADD_FAILURE() << next;
        } catch (const HFTreeLister::ForeignPage& e) {
            EXPECT_NE(std::string(e.what()).find("links its next page away from the hub"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(server->requestCount(), 1u) << next;
        EXPECT_EQ(server->requests().at(0).header("authorization"), "Bearer hf_listing_secret");
    }
    EXPECT_EQ(foreign.requestCount(), 0u);
    EXPECT_FALSE(log.contains("hf_listing_secret"));
}

TEST_F(ListerTest, RunawayListingsEndWithAClearError) {
    std::string path;
    for (int depth = 0; depth <= HFTreeLister::maxDepth + 1; ++depth) {
        const std::string child = path.empty() ? "d" : path + "/d";
        server->setListingBody("/api/models/o/r/tree/main" + (path.empty() ? "" : "/" + path),
                               R"([{"type":"directory","path":")" + child + R"("}])");
        path = child;
    }
    try {
        list();
        FAIL();
    } catch (const HFTreeLister::LimitExceeded& e) {
        EXPECT_NE(std::string(e.what()).find("deeper than 32 folder levels"), std::string::npos) << e.what();
    }

    startServer({.pageSize = 1});
    for (int i = 0; i <= HFTreeLister::maxPagesPerFolder; ++i) put("o/many", "main", "f" + std::to_string(i), "x");
    try {
        HFTreeLister::listTree(
            "o/many", "main", "", [](const std::string&, bool) { return true; },
            HFTreeLister::fetch(HFClient::session()));
        FAIL();
    } catch (const HFTreeLister::LimitExceeded& e) {
        EXPECT_NE(std::string(e.what()).find("more than 1000 pages"), std::string::npos) << e.what();
    }
}

}  // namespace

// Whatever the body of an answer with another status than a success holds (a listing, an empty
// array, the hub's JSON error, a page), it is the client's own error naming the hub, the status
// and what it means; it is never taken as the listing and never asked again.
TEST_F(ListerTest, AnErrorStatusIsTheHubsRefusalWhateverItsBodyHolds) {
    const std::string listing = R"([{"type":"file","path":"planted.bin","size":3}])";
    struct Case {
        int status;
        std::string folder;  // listed from the root; the fault sits on this folder's pages
        std::string body;
        bool token;
        std::string meaning;
    };
    const std::vector<Case> cases{
        {401, "", R"({"error":"Invalid credentials in Authorization header"})", true,
         "the hub refused the access token (HF_TOKEN); it may be wrong or expired"},
        {401, "", listing, false, "the repository needs an access token and none is set (HF_TOKEN)"},
        {403, "", "[]", true, "the access token may not read this repository (a gated or private one)"},
        {403, "", "", false, "access is refused; a gated or private repository needs an access token (HF_TOKEN)"},
        {404, "", listing, false,
         "the hub has no such repository, revision or file (a private one also answers so without an access token)"},
        {404, "b", "<!DOCTYPE html><html>gone</html>", true, "the hub has no such repository, revision or file"},
        {500, "", "[]", false, "the hub failed with a server error"},
        {502, "b", listing, false, "the hub failed with a server error"},
        {418, "", listing, false, "the hub refused the request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.folder + (c.token ? " with a token" : ""));
        if (c.token) env.set("HF_TOKEN", "hf_secret_value");
        else env.unset("HF_TOKEN");
        const std::string path = "/api/models/o/r/tree/main" + (c.folder.empty() ? "" : "/" + c.folder);
        server->addFault(path, Fault::httpStatus(c.status, c.body, "application/json"));
        const auto before = server->requestsTo(path).size();
        try {
            list();
            ADD_FAILURE() << "the answer was taken as a listing";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Case::downloadFailed);
            ASSERT_TRUE(e.underlying());
            EXPECT_EQ(e.underlying()->domain(), "HTTP");
            EXPECT_EQ(e.underlying()->code(), c.status);
            EXPECT_EQ(std::string(e.what()), "Failed to download the listing of o/r" +
                                                 (c.folder.empty() ? "" : "/" + c.folder) +
                                                 " at main: " + server->baseURL() + " answered HTTP " +
                                                 std::to_string(c.status) + ": " + c.meaning);
            EXPECT_EQ(std::string(e.what()).find("hf_secret_value"), std::string::npos);
        }
        EXPECT_EQ(server->requestsTo(path).size(), before + 1);
        server->clearFaults();
    }
}
