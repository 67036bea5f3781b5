#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/TaskCancellation.hpp"
#include "foundation/URLError.hpp"
#include "foundation/URLSession.hpp"
#include "hubserver/HubServer.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace f = platform::foundation;
using tavro::hubserver::Fault;
using tavro::hubserver::HubServer;

namespace {

class URLSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        put("o/r/main/file.bin", std::string(200000, 'x'));
        put("o/r/main/small.txt", "hello");
        server = std::make_unique<HubServer>(dir.path());
    }
    void put(const std::string& rel, const std::string& content) {
        const auto p = std::filesystem::path(dir.path()) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string url(const std::string& path) const { return server->baseURL() + path; }

    tavro::testsupport::TempDir dir;
    std::unique_ptr<HubServer> server;
};

// A port on which nothing listens.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

template <typename F>
long urlErrorCode(F&& body) {
    try {
        body();
    } catch (const f::NSError& e) {
        EXPECT_EQ(e.domain(), f::NSURLErrorDomain);
        return e.code();
    }
    return 0;
}

}  // namespace

TEST_F(URLSessionTest, DataReturnsBodyStatusAndHeadersAndErrorStatusesAreNotFailures) {
    f::URLSession session;
    f::URLRequest request(url("/o/r/resolve/main/small.txt"));
    request.setValue("abc", "X-Probe");
    auto [body, response] = session.data(request);
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello");
    EXPECT_TRUE(response.isHTTP);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.expectedContentLength, 5);
    EXPECT_TRUE(response.value("etag"));
    EXPECT_EQ(server->requests().back().header("x-probe"), "abc");

    auto [missing, notFound] = session.data(f::URLRequest(url("/o/r/resolve/main/nope")));
    EXPECT_EQ(notFound.statusCode, 404);
    EXPECT_NE(std::string(missing.begin(), missing.end()).find("<!DOCTYPE html>"), std::string::npos);
}

TEST_F(URLSessionTest, TransportFailuresBecomeTheUrlErrorCodes) {
    f::URLSession session;
    EXPECT_EQ(
        urlErrorCode([&] { session.data(f::URLRequest("http://127.0.0.1:" + std::to_string(closedPort()) + "/")); }),
        f::URLErrorCode::cannotConnectToHost);

    server->addFault("/o/r/resolve/main/file.bin", Fault::truncateAfter(1000));
    EXPECT_EQ(urlErrorCode([&] { session.data(f::URLRequest(url("/o/r/resolve/main/file.bin"))); }),
              f::URLErrorCode::networkConnectionLost);

    server->addFault("/o/r/resolve/main/file.bin", Fault::stallAfter(1000, 5));
    f::URLRequest slow(url("/o/r/resolve/main/file.bin"), f::CachePolicy::useProtocolCachePolicy, 0.3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(urlErrorCode([&] { session.data(slow); }), f::URLErrorCode::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    EXPECT_EQ(urlErrorCode([&] { session.data(f::URLRequest("ftp://127.0.0.1/x")); }), f::URLErrorCode::unsupportedURL);
    EXPECT_EQ(urlErrorCode([&] { session.data(f::URLRequest("not a url")); }), f::URLErrorCode::badURL);
}

TEST_F(URLSessionTest, CancellingTheCurrentTaskEndsATransferAtOnce) {
    server->addFault("/o/r/resolve/main/file.bin", Fault::stallAfter(1000, 10));
    f::URLSession session;
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    long code = 0;
    {
        f::TaskCancellation::Scope scope(source.get_token());
        code = urlErrorCode([&] { session.data(f::URLRequest(url("/o/r/resolve/main/file.bin"))); });
    }
    canceller.join();
    EXPECT_EQ(code, f::URLErrorCode::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Already cancelled: nothing is sent.
    const auto before = server->requestCount();
    f::TaskCancellation::Scope scope(source.get_token());
    EXPECT_THROW(session.data(f::URLRequest(url("/o/r/resolve/main/small.txt"))), f::CancellationError);
    EXPECT_EQ(server->requestCount(), before);
}

namespace {
struct Recorder : f::URLSessionDataDelegate {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::size_t bytes = 0;
    bool done = false;
    std::optional<long> errorCode;
    f::ResponseDisposition answer = f::ResponseDisposition::allow;

    f::ResponseDisposition didReceiveResponse(f::URLSessionTask&, const f::URLResponse& r) override {
        std::lock_guard l(m);
        events.push_back("response " + std::to_string(r.statusCode));
        return answer;
    }
    void didReceiveData(f::URLSessionTask&, std::span<const std::uint8_t> d) override {
        std::lock_guard l(m);
        if (events.back() != "data") events.push_back("data");
        bytes += d.size();
    }
    void didComplete(f::URLSessionTask&, const std::optional<f::NSError>& e) override {
        std::lock_guard l(m);
        events.push_back("complete");
        if (e) errorCode = e->code();
        done = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return done; });
    }
};
}  // namespace

TEST_F(URLSessionTest, DataTasksReportResponseChunksAndCompletionInOrder) {
    auto rec = std::make_shared<Recorder>();
    {
        f::URLSession session({}, rec);
        auto task = session.dataTask(f::URLRequest(url("/o/r/resolve/main/file.bin")));
        task->resume();
        rec->wait();
        session.finishTasksAndInvalidate();
        ASSERT_TRUE(task->response());
        EXPECT_EQ(task->response()->statusCode, 200);
    }
    EXPECT_EQ(rec->events, (std::vector<std::string>{"response 200", "data", "complete"}));
    EXPECT_EQ(rec->bytes, 200000u);
    EXPECT_FALSE(rec->errorCode);

    auto refusing = std::make_shared<Recorder>();
    refusing->answer = f::ResponseDisposition::cancel;
    f::URLSession session({}, refusing);
    auto task = session.dataTask(f::URLRequest(url("/o/r/resolve/main/file.bin")));
    task->resume();
    refusing->wait();
    EXPECT_EQ(refusing->events, (std::vector<std::string>{"response 200", "complete"}));
    EXPECT_EQ(refusing->errorCode, f::URLErrorCode::cancelled);
}

TEST_F(URLSessionTest, RedirectsAreFollowedButAuthorizationStaysWithItsOrigin) {
    tavro::testsupport::TempDir otherDir;
    std::filesystem::create_directories(std::filesystem::path(otherDir.path()) / "o/r/main");
    std::ofstream(std::filesystem::path(otherDir.path()) / "o/r/main/small.txt") << "elsewhere";
    HubServer other(otherDir.path());
    server->addFault("/o/r/resolve/main/moved.txt", Fault::redirect(other.baseURL() + "/o/r/resolve/main/small.txt"),
                     -1);
    server->addFault("/o/r/resolve/main/local.txt", Fault::redirect("/o/r/resolve/main/small.txt"), -1);

    f::URLSession session;
    f::URLRequest request(url("/o/r/resolve/main/moved.txt"));
    request.setValue("Bearer secret", "Authorization");
    auto [body, response] = session.data(request);
    EXPECT_EQ(std::string(body.begin(), body.end()), "elsewhere");
    EXPECT_EQ(response.url, other.baseURL() + "/o/r/resolve/main/small.txt");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].header("authorization"));

    f::URLRequest local(url("/o/r/resolve/main/local.txt"));
    local.setValue("Bearer secret", "Authorization");
    auto [body2, response2] = session.data(local);
    EXPECT_EQ(std::string(body2.begin(), body2.end()), "hello");
    EXPECT_EQ(server->requestsTo("/o/r/resolve/main/small.txt").back().header("authorization"), "Bearer secret");
}

TEST_F(URLSessionTest, ProxiesComeFromTheConfigurationNeverFromTheEnvironment) {
    // The hub server plays the proxy: it sees the absolute address of the real target.
    f::URLSessionConfiguration config;
    config.connectionProxyDictionary = f::ProxyDictionary{{f::kCFNetworkProxiesHTTPEnable, true},
                                                          {f::kCFNetworkProxiesHTTPProxy, std::string("127.0.0.1")},
                                                          {f::kCFNetworkProxiesHTTPPort, server->port()}};
    f::URLSession proxied(config);
    auto [body, response] = proxied.data(f::URLRequest("http://model-hub.invalid:81/o/r/resolve/main/small.txt"));
    EXPECT_EQ(response.statusCode, 404) << std::string(body.begin(), body.end());
    ASSERT_FALSE(server->requests().empty());
    EXPECT_EQ(server->requests().back().target, "http://model-hub.invalid:81/o/r/resolve/main/small.txt");

    tavro::testsupport::TempDir otherDir;
    HubServer other(otherDir.path());
    ::setenv("http_proxy", server->baseURL().c_str(), 1);
    const auto before = server->requestCount();
    f::URLSession plain;
    auto [b2, r2] = plain.data(f::URLRequest(other.baseURL() + "/x"));
    ::unsetenv("http_proxy");
    EXPECT_EQ(r2.statusCode, 404);
    EXPECT_EQ(server->requestCount(), before);
    EXPECT_EQ(other.requestCount(), 1u);
}

TEST_F(URLSessionTest, DownloadWritesATemporaryFileAndFileUrlsAreNotHttp) {
    f::URLSession session;
    auto [path, response] = session.download(f::URLRequest(url("/o/r/resolve/main/file.bin")));
    EXPECT_EQ(std::filesystem::file_size(path), 200000u);
    std::filesystem::remove(path);

    f::URLSessionConfiguration withFiles;
    withFiles.allowedSchemes = {"http", "https", "file"};
    f::URLSession local(withFiles);
    const std::string file = dir.path() + "/o/r/main/small.txt";
    auto [body, fileResponse] = local.data(f::URLRequest("file://" + file));
    EXPECT_FALSE(fileResponse.isHTTP);
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello");
}

TEST_F(URLSessionTest, OnlyTheSchemesTheConfigurationNamesAreReached) {
    const std::string file = "file://" + dir.path() + "/o/r/main/small.txt";
    f::URLSession plain;  // http and https
    EXPECT_EQ(urlErrorCode([&] { plain.data(f::URLRequest(file)); }), f::URLErrorCode::unsupportedURL);

    f::URLSessionConfiguration secureOnly;
    secureOnly.allowedSchemes = {"https"};
    f::URLSession secure(secureOnly);
    EXPECT_EQ(urlErrorCode([&] { secure.data(f::URLRequest(url("/o/r/resolve/main/small.txt"))); }),
              f::URLErrorCode::unsupportedURL);
    EXPECT_EQ(server->requestCount(), 0u);

    // A server never sends the client to its files, even a session that may open them itself.
    f::URLSessionConfiguration withFiles;
    withFiles.allowedSchemes = {"http", "file"};
    f::URLSession local(withFiles);
    for (const std::string& target : {file, std::string("file:///dev/zero")}) {
        server->addFault("/o/r/resolve/main/away", Fault::redirect(target));
        EXPECT_EQ(urlErrorCode([&] { local.data(f::URLRequest(url("/o/r/resolve/main/away"))); }),
                  f::URLErrorCode::unsupportedURL)
            << target;
    }
}

TEST_F(URLSessionTest, HttpsIsTrustedThroughTheNamedAnchorsAndNeverLeftForPlainHttp) {
    tavro::testsupport::TempDir certs;
    HubServer secure(dir.path(), {.tls = tavro::hubserver::makeTlsIdentity(certs.path())});
    const std::string secureURL = secure.baseURL() + "/o/r/resolve/main/small.txt";
    EXPECT_EQ(secureURL.rfind("https://127.0.0.1:", 0), 0u);

    f::URLSession untrusting;  // the system's store does not know the test's certificate
    EXPECT_EQ(urlErrorCode([&] { untrusting.data(f::URLRequest(secureURL)); }),
              f::URLErrorCode::serverCertificateUntrusted);

    f::URLSessionConfiguration config;
    config.anchorCertificatesFile = certs.file("cert.pem");
    f::URLSession session(config);
    auto [body, response] = session.data(f::URLRequest(secureURL));
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello");

    // Redirects within https are followed, and each one is part of the response.
    secure.addFault("/o/r/resolve/main/moved.txt",
                    Fault::redirect("/o/r/resolve/main/small.txt", 302).withHeaders({{"X-Linked-Etag", "\"abc\""}}));
    auto [moved, movedResponse] = session.data(f::URLRequest(secure.baseURL() + "/o/r/resolve/main/moved.txt"));
    EXPECT_EQ(std::string(moved.begin(), moved.end()), "hello");
    ASSERT_EQ(movedResponse.redirects.size(), 1u);
    EXPECT_EQ(movedResponse.redirects[0].url, secure.baseURL() + "/o/r/resolve/main/moved.txt");
    EXPECT_EQ(movedResponse.redirects[0].statusCode, 302);
    EXPECT_EQ(movedResponse.redirects[0].location, secureURL);
    EXPECT_EQ(movedResponse.redirects[0].headers.value("X-Linked-Etag"), "\"abc\"");

    // From https to plain http: refused before anything is asked of the plain server, with every
    // redirect status, also when the plain hop comes after a later https one.
    for (int status : {301, 302, 303, 307, 308}) {
        secure.addFault("/o/r/resolve/main/down", Fault::redirect(url("/o/r/resolve/main/small.txt"), status));
        EXPECT_EQ(urlErrorCode([&] { session.data(f::URLRequest(secure.baseURL() + "/o/r/resolve/main/down")); }),
                  f::URLErrorCode::appTransportSecurityRequiresSecureConnection)
            << status;
    }
    server->addFault("/o/r/resolve/main/up", Fault::redirect(secure.baseURL() + "/o/r/resolve/main/down2"));
    secure.addFault("/o/r/resolve/main/down2", Fault::redirect(url("/o/r/resolve/main/small.txt")));
    EXPECT_EQ(urlErrorCode([&] { session.data(f::URLRequest(url("/o/r/resolve/main/up"))); }),
              f::URLErrorCode::appTransportSecurityRequiresSecureConnection);
    EXPECT_TRUE(server->requestsTo("/o/r/resolve/main/small.txt").empty());
}

TEST_F(URLSessionTest, ABodyPastItsCeilingIsRefusedAsItArrives) {
    f::URLSession session;
    const f::URLRequest request(url("/o/r/resolve/main/file.bin"));
    EXPECT_EQ(session.data(request, 200000).first.size(), 200000u);
    EXPECT_EQ(urlErrorCode([&] { session.data(request, 199999); }), f::URLErrorCode::dataLengthExceedsMaximum);

    // Without a length announced, the body is counted as it comes, and the transfer ends there.
    f::URLSessionConfiguration withFiles;
    withFiles.allowedSchemes = {"file"};
    f::URLSession local(withFiles);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(urlErrorCode([&] { local.data(f::URLRequest("file:///dev/zero"), 1 << 20); }),
              f::URLErrorCode::dataLengthExceedsMaximum);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(URLSessionTest, ManyHeaderFieldsAreReadWholeUpToTheCeilingAndRefusedPastIt) {
    f::URLSession session;
    // Distinct names, with one repeated in other letter cases: every one is found by any case.
    auto fields = [](int count) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < count; ++i) out.emplace_back("X-Field-" + std::to_string(i), "v" + std::to_string(i));
        out.emplace_back("x-repeated", "a");
        out.emplace_back("X-REPEATED", "b");
        return out;
    };
    server->addFault("/o/r/resolve/main/small.txt", Fault::httpStatus(200, "hello", "text/plain", fields(5000)));
    auto [body, response] = session.data(f::URLRequest(url("/o/r/resolve/main/small.txt")));
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello");
    EXPECT_GE(response.headers.size(), 5001u);
    for (int i : {0, 2500, 4999}) EXPECT_EQ(response.value("x-FIELD-" + std::to_string(i)), "v" + std::to_string(i));
    EXPECT_EQ(response.value("X-Repeated"), "a, b");

    // 50,000 lines pass the ceiling: the session's own error, well before curl's limit or a clock.
    server->addFault("/o/r/resolve/main/small.txt", Fault::httpStatus(200, "hello", "text/plain", fields(50000)));
    try {
        session.data(f::URLRequest(url("/o/r/resolve/main/small.txt")));
        ADD_FAILURE() << "an answer of 50,000 header lines was taken";
    } catch (const f::NSError& e) {
        EXPECT_EQ(e.code(), f::URLErrorCode::badServerResponse);
        EXPECT_EQ(e.localizedDescription(), "The server sent more than 256 KB of header fields.");
    }
}

TEST(HTTPHeaders, SetReplacesAndRemoveForgetsWithoutRegardToCase) {
    f::HTTPHeaders h;
    h.set("Range", "bytes=1-");
    h.set("Accept", "x");
    h.set("range", "bytes=2-");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.fields().back(), (std::pair<std::string, std::string>{"range", "bytes=2-"}));
    EXPECT_EQ(h.value("RANGE"), "bytes=2-");
    h.remove("ACCEPT");
    EXPECT_FALSE(h.value("accept"));
    EXPECT_EQ(h.value("Range"), "bytes=2-");  // still found after the fields moved
    h.add("Via", "a");
    h.add("via", "b");
    EXPECT_EQ(h.value("VIA"), "a, b");
    EXPECT_EQ(h.size(), 2u);
}

// A header field that would end its line early (a line break, another control character) or whose
// name is no token is refused before anything is sent, by every kind of task; the error names the
// field, not its value.
TEST_F(URLSessionTest, AHeaderFieldThatWouldAddALineIsRefusedBeforeAnythingIsSent) {
    const std::vector<std::pair<std::string, std::string>> fields{{"If-Range", "\"abc\"\r\nX-Injected: yes"},
                                                                  {"If-Range", "\"abc\"\nX-Injected: yes"},
                                                                  {"Authorization", "Bearer a\rb"},
                                                                  {"Authorization", std::string("Bearer a\0b", 10)},
                                                                  {"X-Note", "a\x7f"},
                                                                  {"X-Note",
                                                                   "a\xC2\x85"
                                                                   "b"},
                                                                  {"X-Note", "tab\there"},
                                                                  {"Bad Name", "ok"},
                                                                  {"Bad:Name", "ok"},
                                                                  {"", "ok"}};
    for (const auto& [name, value] : fields) {
        f::URLSession session;
        f::URLRequest request(url("/o/r/resolve/main/small.txt"));
        request.setValue("fine", "Accept");
        request.setValue(value, name);
        EXPECT_EQ(f::unsendableHeaderField(request.headers), name);
        try {
            (void)session.data(request);
            ADD_FAILURE() << "sent: " << name;
        } catch (const f::NSError& e) {
            EXPECT_EQ(e.domain(), f::NSURLErrorDomain);
            EXPECT_EQ(e.code(), f::URLErrorCode::badURL);
            const std::string text = e.localizedDescription();
            EXPECT_NE(text.find("The request's header field \"" + name + "\" holds a line break or another control"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(server->requestCount(), 0u);
    // Values with spaces, quotes and UTF-8 are sent as they are.
    f::URLRequest fine(url("/o/r/resolve/main/small.txt"));
    fine.setValue("\"abc\" caf\xC3\xA9 \xE2\x80\xA6", "X-Note");
    EXPECT_FALSE(f::unsendableHeaderField(fine.headers));
    (void)f::URLSession().data(fine);
    ASSERT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(server->requests()[0].header("x-note"), "\"abc\" caf\xC3\xA9 \xE2\x80\xA6");
}
