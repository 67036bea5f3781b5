#pragma once
// URL sessions: a configuration (proxies, timeouts, schemes, trust), data tasks whose delegate sees
// the response, every body chunk and the completion, and blocking conveniences for a whole body in
// memory (within a ceiling) or in a temporary file. Redirects are followed, but only to the schemes
// the configuration allows, and never from https back to anything else; a custom "Authorization"
// header is not carried to another origin. Errors are URL errors (URLError.hpp).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/NSError.hpp"
#include "foundation/URLRequest.hpp"
#include "foundation/URLResponse.hpp"

namespace platform::foundation {

// Keys of a connection proxy dictionary.
inline constexpr const char* kCFNetworkProxiesHTTPEnable = "HTTPEnable";
inline constexpr const char* kCFNetworkProxiesHTTPProxy = "HTTPProxy";
inline constexpr const char* kCFNetworkProxiesHTTPPort = "HTTPPort";
inline constexpr const char* kCFNetworkProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kCFNetworkProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kCFNetworkProxiesHTTPSPort = "HTTPSPort";

using ProxyValue = std::variant<bool, int, std::string>;
using ProxyDictionary = std::map<std::string, ProxyValue>;

struct URLSessionConfiguration {
    static URLSessionConfiguration defaultConfiguration() { return {}; }

    // Without one no proxy is used, whatever the environment says.
    std::optional<ProxyDictionary> connectionProxyDictionary;
    double timeoutIntervalForRequest = 60.0;       // used when a request has no timeout of its own
    double timeoutIntervalForResource = 604800.0;  // whole transfer
    // Schemes a request may use, at its start and after every redirect (lower case). "file" is
    // reachable only when named here.
    std::vector<std::string> allowedSchemes{"http", "https"};
    // A PEM file of the only certificates that https servers are trusted through; the system's
    // store when absent.
    std::optional<std::string> anchorCertificatesFile;
};

enum class ResponseDisposition { cancel, allow };

// What the header blocks of one transfer (redirects and interim answers included) may hold in all;
// an answer with more fails with badServerResponse. A hub's answers carry a few kilobytes.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{256} * 1024;

class URLSessionTask;

// Callbacks of one session's tasks; they run one at a time, never two at once for one session.
class URLSessionDataDelegate {
public:
    virtual ~URLSessionDataDelegate() = default;
    virtual ResponseDisposition didReceiveResponse(URLSessionTask& task, const URLResponse& response);
    virtual void didReceiveData(URLSessionTask& task, std::span<const std::uint8_t> data);
    virtual void didComplete(URLSessionTask& task, const std::optional<NSError>& error);
};

namespace detail {
struct TransferControl;
struct SessionCore;
}  // namespace detail

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    ~URLSessionTask();
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    // Starts the transfer on a thread of its own; a second call does nothing.
    void resume();
    // Ends the transfer as soon as possible; it completes with the cancelled URL error.
    void cancel();
    std::optional<URLResponse> response() const;
    const URLRequest& originalRequest() const { return request_; }

private:
    friend class URLSession;
    URLSessionTask(URLRequest request, std::shared_ptr<detail::SessionCore> core);
    void run();

    URLRequest request_;
    std::shared_ptr<detail::SessionCore> core_;
    std::shared_ptr<detail::TransferControl> control_;
    mutable std::mutex mutex_;
    std::optional<URLResponse> response_;
    bool started_ = false;
};

// A new empty file in the temporary folder for the body of a download from `url`: its open
// descriptor and its path, both the caller's. Throws the URL error cannotCreateFile.
std::pair<int, std::string> createDownloadFile(const std::string& url);

class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration(),
                        std::shared_ptr<URLSessionDataDelegate> delegate = nullptr);
    // Waits for tasks still running.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const;

    std::shared_ptr<URLSessionTask> dataTask(URLRequest request);

    // Whole body in memory. Runs on the calling thread and stops when the current task
    // (TaskCancellation) is cancelled. Transport failures throw the URL error.
    std::pair<std::vector<std::uint8_t>, URLResponse> data(const URLRequest& request);
    // The same, refused with dataLengthExceedsMaximum as soon as the body (as announced, or as it
    // arrives) would pass `maxBodyBytes`.
    std::pair<std::vector<std::uint8_t>, URLResponse> data(const URLRequest& request, std::uint64_t maxBodyBytes);
    // Whole body into a new temporary file, whose path is returned; the caller owns the file.
    std::pair<std::string, URLResponse> download(const URLRequest& request);

    // No new tasks; the delegate is let go once running tasks have finished (waited for here,
    // except when called from one of the session's own callbacks).
    void finishTasksAndInvalidate();
    // The same, cancelling running tasks first.
    void invalidateAndCancel();

private:
    std::shared_ptr<detail::SessionCore> core_;
};

}  // namespace platform::foundation
