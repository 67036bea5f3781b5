#pragma once
// A loopback model hub for tests and local runs. Fixture layout:
//   <root>/<owner>/<name>/<revision>/<files and folders of the repository>
// Serves
//   GET /api/models/<owner>/<name>/tree/<revision>[/<folder>]   JSON listing, paged by "Link"
//   GET /<owner>/<name>/resolve/<revision>/<path>               the file, with Range/If-Range
// Unknown repositories, revisions and files get 404 (JSON on the API, an HTML page on resolve).
// With a certificate and key it speaks https; makeTlsIdentity makes a throwaway pair for tests.
// Faults can be queued per request path: an error status with headers and body, a stall or a
// truncation after some bytes of the body (a file's or a listing page's), a redirect, a throttled
// body, a body of no announced length, or a hold: the request is answered normally once the test
// releases it.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavro::hubserver {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path
    std::string target;  // as sent, with the query
    std::map<std::string, std::string> headers;  // names lower-cased

    std::optional<std::string> header(const std::string& name) const;
};

struct Fault {
    enum class Kind { status, stall, truncate, redirect, throttle, hold, chunked };
    Kind kind = Kind::status;
    int status = 500;
    std::string body;
    std::string contentType = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t afterBytes = 0;     // stall, truncate: body bytes sent first
    double seconds = 30.0;          // stall: how long the body stops (server shutdown ends it early)
    std::string location;           // redirect target (absolute, or a path on this server); `headers` go along
    std::size_t chunkBytes = 0;     // throttle: bytes per chunk
    double intervalSeconds = 0.0;   // throttle: pause between chunks

    static Fault httpStatus(int status, std::string body = {}, std::string contentType = "text/html; charset=utf-8",
                            std::vector<std::pair<std::string, std::string>> headers = {});
    static Fault stallAfter(std::size_t bytes, double seconds = 30.0);
    static Fault truncateAfter(std::size_t bytes);
    static Fault redirect(std::string location, int status = 302);
    static Fault throttle(std::size_t chunkBytes, double intervalSeconds);
    static Fault hold();
    // The file sent in chunks, with no length announced.
    static Fault chunked();
    // The same fault with these headers sent along.
    Fault withHeaders(std::vector<std::pair<std::string, std::string>> extra) const;
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
struct TlsIdentity {
    std::string certificateFile;
    std::string privateKeyFile;
};
// Writes a new pair into `folder` (cert.pem, key.pem). Throws std::runtime_error.
TlsIdentity makeTlsIdentity(const std::string& folder);

class HubServer {
public:
    struct Options {
        std::size_t pageSize = 1000;  // listing entries per page
        bool sendETag = true;
        bool weakETags = false;
        bool sendLastModified = true;
        std::string host = "127.0.0.1";
        std::optional<TlsIdentity> tls = std::nullopt;  // https with this identity; http without
    };

    explicit HubServer(std::string fixtureRoot);
    HubServer(std::string fixtureRoot, Options options);
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    int port() const;
    std::string baseURL() const;  // "http://127.0.0.1:<port>" (https with TLS), no trailing "/"
    const std::string& root() const;

    // Queues a fault for requests whose decoded path is `path`; `times` < 0 means every time.
    void addFault(const std::string& path, Fault fault, int times = 1);
    void clearFaults();
    // Replaces the listing body of one API path (decoded, without the query).
    void setListingBody(const std::string& path, std::string jsonBody);

    // Held requests: waits until at least `count` are waiting (false after `seconds`); releasing
    // lets every request held so far be answered (server shutdown does too).
    bool waitUntilHeld(std::size_t count, double seconds = 30.0);
    void releaseHeld();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    std::size_t requestCount() const;
    void clearRequests();

    // The strong validator the server sends for a fixture file's content: its SHA-256, quoted.
    static std::string etagFor(const std::string& content);

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::hubserver
