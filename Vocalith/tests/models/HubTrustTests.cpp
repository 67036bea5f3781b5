// The hub client over https trusts the hub no further than it must: no way back to plain http, no
// listing pages from elsewhere, answers within their ceilings, files no larger than listed and with
// the content the hub's hash states. Every refusal is the client's own error and stores nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "HubTestSupport.hpp"
#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/FileDownloader.hpp"
#include "models/HFTreeLister.hpp"
#include "tavro/Digest.hpp"

namespace f = platform::foundation;
namespace fs = std::filesystem;
using tavro::hubserver::Fault;
using tavro::hubserver::HubServer;
using vocalith::DownloadError;
using vocalith::FileDownloader;
using vocalith::HFClient;
using vocalith::HFTreeLister;
using vocalith::RemoteFile;

namespace {

constexpr const char* kResolve = "/o/r/resolve/main/model.bin";
constexpr const char* kListing = "/api/models/o/r/tree/main";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string sha256(const std::string& s) {
    return tavro::sha256Hex({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
std::string gitBlobSha1(const std::string& s) {
    tavro::Digest d(tavro::DigestAlgorithm::sha1);
    d.update("blob " + std::to_string(s.size()));
    d.update(std::string_view("\0", 1));
    d.update(s);
    return d.finishHex();
}

class HubOverTls : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        content = hubtest::payload(3000, 9);
        put("o/r", "main", "model.bin", content);
        identity = tavro::hubserver::makeTlsIdentity(certs.path());
        startServer({.tls = identity});
        plain = std::make_unique<HubServer>(fixtures.path());
        storage = std::make_unique<HubServer>(fixtures.path(), HubServer::Options{.tls = identity});
        trusted = HFClient::hubConfiguration(std::nullopt);
        trusted.anchorCertificatesFile = identity.certificateFile;
        dest = fs::path(cache.path()) / "repo" / "model.bin";
    }

    FileDownloader::Outcome ensure(std::int64_t listedSize) {
        return FileDownloader::ensure(RemoteFile{"model.bin", listedSize}, "o/r", dest, "main", false, quickConfig(),
                                      trusted, [this](std::int64_t bytes, std::int64_t) {
                                          for (auto seen = mostBytes.load(); bytes > seen;)
                                              mostBytes.compare_exchange_weak(seen, bytes);
                                      });
    }
    std::vector<RemoteFile> list() {
        f::URLSession session(trusted);
        return HFTreeLister::listTree("o/r", "main", "", [](const std::string&, bool) { return true; },
                                      HFTreeLister::fetch(session));
    }
    // Nothing of the file is left anywhere in the cache.
    bool nothingStored() const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(cache.path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) return false;
        return true;
    }

    tavro::testsupport::TempDir certs;
    tavro::hubserver::TlsIdentity identity;
    std::unique_ptr<HubServer> plain, storage;
    f::URLSessionConfiguration trusted;
    std::string content;
    fs::path dest;
    std::atomic<std::int64_t> mostBytes{0};
};

TEST_F(HubOverTls, AFileArrivesWhenItsContentHasTheHashTheHubStates) {
    // The hub's ETag is the SHA-256 of the file.
    ASSERT_EQ(server->baseURL().rfind("https://", 0), 0u);
    EXPECT_EQ(ensure(3000), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hubtest::readAll(dest), content);

    // A small file's ETag is its git blob hash.
    fs::remove(dest);
    server->addFault(kResolve, Fault::httpStatus(200, content, "application/octet-stream",
                                                 {{"ETag", quoted(gitBlobSha1(content))}}));
    EXPECT_EQ(ensure(3000), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hubtest::readAll(dest), content);

    // A large file comes from the storage the hub redirects to; the hash is the one the hub linked,
    // whatever validator the storage sends of its own.
    fs::remove(dest);
    server->addFault(kResolve, Fault::redirect(storage->baseURL() + kResolve).withHeaders(
                                   {{"X-Linked-Etag", quoted(sha256(content))}}));
    storage->addFault(kResolve, Fault::httpStatus(200, content, "application/octet-stream",
                                                  {{"ETag", quoted(sha256("the storage's own tag"))}}));
    EXPECT_EQ(ensure(3000), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(hubtest::readAll(dest), content);
}

TEST_F(HubOverTls, EachUntrustworthyDownloadIsRefusedWithTheClientsOwnErrorAndNothingStored) {
    std::string tampered = content;
    tampered[1234] ^= 1;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::int64_t listedSize;
        std::string reason;  // of the invalid artifact; empty: the URL error below
        int urlError = 0;
    } cases[] = {
        {"a redirect to plain http", [&] { server->addFault(kResolve, Fault::redirect(plain->baseURL() + kResolve)); },
         3000, "", f::URLErrorCode::appTransportSecurityRequiresSecureConnection},
        {"content that is not what the hash says",
         [&] {
             server->addFault(kResolve,
                              Fault::httpStatus(200, tampered, "application/octet-stream", {{"ETag", HubServer::etagFor(content)}}),
                              -1);
         },
         3000, "content does not match the hash the hub stated (sha256 " + sha256(content) + ")"},
        {"content that is not what the linked hash says",
         [&] {
             server->addFault(kResolve, Fault::redirect(storage->baseURL() + kResolve)
                                            .withHeaders({{"X-Linked-Etag", quoted(sha256(tampered))}}), -1);
         },
         3000, "content does not match the hash the hub stated (sha256 " + sha256(tampered) + ")"},
        {"more bytes announced than listed", [] {}, 10, "size mismatch (expected 10 bytes, the server announced 3000)"},
        {"more bytes sent than listed, no length announced", [&] { server->addFault(kResolve, Fault::chunked(), -1); }, 10,
         "size mismatch (expected 10 bytes, got more than 10)"},
    };
    for (const auto& c : cases) {
        server->clearFaults();
        mostBytes = 0;
        c.arrange();
        try {
            ensure(c.listedSize);
            ADD_FAILURE() << c.what << ": stored";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Case::invalidArtifact) << c.what;
            EXPECT_EQ(e.reason(), c.reason) << c.what;
        } catch (const f::NSError& e) {
            EXPECT_EQ(e.code(), c.urlError) << c.what;
            EXPECT_NE(c.urlError, 0) << c.what << ": " << e.what();
        }
        EXPECT_TRUE(nothingStored()) << c.what;
        EXPECT_LE(mostBytes.load(), c.listedSize) << c.what << ": written past the listed size";
    }
    EXPECT_EQ(plain->requestCount(), 0u);
}

TEST_F(HubOverTls, AListingIsReadOnlyFromTheHubAndWithinItsCeiling) {
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"model.bin", 3000}}));

    for (const std::string& next : {std::string("file:///dev/zero"), plain->baseURL() + kListing,
                                    storage->baseURL() + kListing}) {
        server->addFault(kListing, Fault::httpStatus(200, R"([{"type":"file","path":"x.bin","size":1}])",
                                                     "application/json", {{"Link", "<" + next + ">; rel=\"next\""}}));
        EXPECT_THROW(list(), HFTreeLister::ForeignPage) << next;
    }
    EXPECT_EQ(plain->requestCount(), 0u);
    EXPECT_EQ(storage->requestCount(), 0u);

    std::string huge = "[";
    const std::string entry = R"({"type":"file","path":"padding/of/a/listing/that/never/ends.bin","size":1},)";
    while (huge.size() <= HFClient::maxListingPageBytes) huge += entry;
    huge.back() = ']';
    server->setListingBody(kListing, huge);
    try {
        list();
        FAIL();
    } catch (const HFTreeLister::LimitExceeded& e) {
        EXPECT_NE(std::string(e.what()).find("is larger than 16 MiB"), std::string::npos) << e.what();
    }
}

}  // namespace
