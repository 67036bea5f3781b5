#include "foundation/URLSession.hpp"

#include "foundation/HTTPHeaderLines.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <stop_token>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/TaskCancellation.hpp"
#include "foundation/URL.hpp"
#include "foundation/URLError.hpp"
#include "tavro/Quoted.hpp"

namespace platform::foundation {

// ---- header fields ----------------------------------------------------------------------------

namespace {
std::string lowercasedName(const std::string& name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::optional<std::string> HTTPHeaders::value(const std::string& name) const {
    const auto it = index_.find(lowercasedName(name));
    if (it == index_.end()) return std::nullopt;
    return fields_[it->second].second;
}

void HTTPHeaders::set(const std::string& name, std::string value) {
    remove(name);
    index_.emplace(lowercasedName(name), fields_.size());
    fields_.emplace_back(name, std::move(value));
}

void HTTPHeaders::add(const std::string& name, std::string value) {
    const auto [it, added] = index_.emplace(lowercasedName(name), fields_.size());
    if (!added) {
        std::string& v = fields_[it->second].second;
        v += ", ";
        v += value;
        return;
    }
    fields_.emplace_back(name, std::move(value));
}

void HTTPHeaders::remove(const std::string& name) {
    const auto it = index_.find(lowercasedName(name));
    if (it == index_.end()) return;
    fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex();
}

void HTTPHeaders::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i) index_.emplace(lowercasedName(fields_[i].first), i);
}

std::optional<std::string> unsendableHeaderField(const HTTPHeaders& headers) {
    const auto tokenChar = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    for (const auto& [name, value] : headers.fields()) {
        bool sendable = !name.empty();
        for (const char c : name) sendable = sendable && tokenChar(static_cast<unsigned char>(c));
        for (std::size_t i = 0; sendable && i < value.size(); ++i) {
            const auto c = static_cast<unsigned char>(value[i]);
            const bool c1 = c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F;
            sendable = !(c < 0x20 || c == 0x7F || c1);
        }
        if (!sendable) return name;
    }
    return std::nullopt;
}

// ---- URL errors ---------------------------------------------------------------------------------

NSError makeURLError(int code, const std::string& url) {
    std::string text;
    switch (code) {
        case URLErrorCode::cancelled:
            text = "cancelled";
            break;
        case URLErrorCode::badURL:
            text = "unsupported URL";
            break;
        case URLErrorCode::timedOut:
            text = "The request timed out.";
            break;
        case URLErrorCode::unsupportedURL:
            text = "unsupported URL";
            break;
        case URLErrorCode::cannotFindHost:
            text = "A server with the specified hostname could not be found.";
            break;
        case URLErrorCode::cannotConnectToHost:
            text = "Could not connect to the server.";
            break;
        case URLErrorCode::networkConnectionLost:
            text = "The network connection was lost.";
            break;
        case URLErrorCode::dnsLookupFailed:
            text = "The DNS lookup failed.";
            break;
        case URLErrorCode::httpTooManyRedirects:
            text = "too many HTTP redirects";
            break;
        case URLErrorCode::resourceUnavailable:
            text = "The requested resource is unavailable.";
            break;
        case URLErrorCode::notConnectedToInternet:
            text = "The Internet connection appears to be offline.";
            break;
        case URLErrorCode::badServerResponse:
            text = "The server returned a bad response.";
            break;
        case URLErrorCode::cannotDecodeContentData:
            text = "The data could not be decoded.";
            break;
        case URLErrorCode::appTransportSecurityRequiresSecureConnection:
            text = "The resource could not be loaded because a secure connection is required.";
            break;
        case URLErrorCode::dataLengthExceedsMaximum:
            text = "The resource exceeds the maximum size allowed.";
            break;
        case URLErrorCode::fileDoesNotExist:
            text = "The requested URL was not found on this server.";
            break;
        case URLErrorCode::secureConnectionFailed:
            text = "An SSL error has occurred and a secure connection to the server cannot be made.";
            break;
        case URLErrorCode::serverCertificateUntrusted:
            text = "The certificate for this server is invalid.";
            break;
        case URLErrorCode::cannotCreateFile:
            text = "The file could not be created.";
            break;
        default:
            text = "An unknown error occurred.";
            break;
    }
    UserInfo info;
    info.localizedDescription = text;
    info.failingURL = url;
    return NSError(NSURLErrorDomain, code, std::move(info));
}

namespace {

int urlErrorCodeFor(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return URLErrorCode::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return URLErrorCode::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return URLErrorCode::cannotConnectToHost;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return URLErrorCode::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return URLErrorCode::secureConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return URLErrorCode::serverCertificateUntrusted;
        case CURLE_URL_MALFORMAT:
            return URLErrorCode::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return URLErrorCode::unsupportedURL;
        case CURLE_TOO_MANY_REDIRECTS:
            return URLErrorCode::httpTooManyRedirects;
        case CURLE_FILE_COULDNT_READ_FILE:
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return URLErrorCode::fileDoesNotExist;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return URLErrorCode::badServerResponse;
        case CURLE_ABORTED_BY_CALLBACK:
            return URLErrorCode::cancelled;
        default:
            return URLErrorCode::unknown;
    }
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

}  // namespace

// ---- one transfer -------------------------------------------------------------------------------

namespace detail {

struct TransferControl {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    CURLM* multi = nullptr;  // set while the transfer runs

    void cancel() {
        cancelled.store(true);
        std::lock_guard lock(mutex);
        if (multi) curl_multi_wakeup(multi);
    }
};

struct SessionCore {
    URLSessionConfiguration configuration;
    std::shared_ptr<URLSessionDataDelegate> delegate;
    std::mutex callbackMutex;  // one delegate callback at a time
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::vector<std::weak_ptr<URLSessionTask>> tasks;
    bool invalidated = false;

    void joinAll() {
        std::vector<std::thread> mine;
        {
            std::lock_guard lock(mutex);
            mine.swap(threads);
        }
        for (auto& t : mine) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id())
                t.detach();  // called from this task's own callback; it ends on its own
            else t.join();
        }
    }
};

struct TransferHooks {
    std::function<ResponseDisposition(const URLResponse&)> onResponse;
    // False ends the transfer; with `failCode` set, it fails with that URL error.
    std::function<bool(std::span<const std::uint8_t>)> onData;
    int failCode = 0;
};

namespace {

struct TransferState {
    const URLRequest* request = nullptr;
    const URLSessionConfiguration* config = nullptr;
    bool isHTTPScheme = false;
    bool secure = false;  // a hop so far was https: every later one must be too
    std::vector<HTTPRedirect> redirects;
    int failCode = 0;             // a redirect refused by the rules of the session, or header fields past the ceiling
    std::string failText;         // the description of that failure, when it has its own
    std::size_t headerBytes = 0;  // of every header block of the transfer so far
    TransferHooks* hooks = nullptr;
    CURL* easy = nullptr;
    Clock::time_point lastActivity;
    int pendingStatus = 0;
    HTTPHeaders pendingHeaders;
    std::optional<URLResponse> response;
    bool refused = false;  // the response was refused by the delegate
    curl_off_t lastDl = -1, lastUl = -1;
};

std::string effectiveURL(CURL* easy, const URLRequest& request) {
    char* u = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u) return u;
    return request.url;
}

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool schemeAllowed(const URLSessionConfiguration& config, const std::string& scheme) {
    return std::find(config.allowedSchemes.begin(), config.allowedSchemes.end(), scheme) != config.allowedSchemes.end();
}

// `reference` (absolute or relative) resolved against `base`, with its lower-cased scheme.
std::optional<std::pair<std::string, std::string>> resolveReference(const std::string& base,
                                                                    const std::string& reference) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::pair<std::string, std::string>> out;
    char* url = nullptr;
    char* scheme = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK)
        out.emplace(url, lowercased(scheme));
    curl_free(url);
    curl_free(scheme);
    curl_url_cleanup(u);
    return out;
}

// A redirect about to be followed: refused (the URL error code) when it leads to a scheme the
// session does not allow, or away from https once the request has been on https.
int checkRedirect(TransferState& st, int status, const HTTPHeaders& headers, const std::string& location) {
    HTTPRedirect hop;
    hop.url = effectiveURL(st.easy, *st.request);
    hop.statusCode = status;
    hop.headers = headers;
    const auto target = resolveReference(hop.url, location);
    if (!target) return URLErrorCode::badURL;
    hop.location = target->first;
    st.redirects.push_back(std::move(hop));
    // No server may send the client to its own files, whatever the session allows at the start.
    if (target->second == "file" || !schemeAllowed(*st.config, target->second)) return URLErrorCode::unsupportedURL;
    if (st.secure && target->second != "https") return URLErrorCode::appTransportSecurityRequiresSecureConnection;
    if (target->second == "https") st.secure = true;
    return 0;
}

// Delivers the response once; false when it was refused.
bool deliverResponse(TransferState& st, URLResponse response) {
    st.response = std::move(response);
    if (st.hooks->onResponse && st.hooks->onResponse(*st.response) == ResponseDisposition::cancel) {
        st.refused = true;
        return false;
    }
    return true;
}

void ensureNonHTTPResponse(TransferState& st) {
    if (st.response || st.isHTTPScheme) return;
    URLResponse r;
    r.url = effectiveURL(st.easy, *st.request);
    curl_off_t len = -1;
    if (curl_easy_getinfo(st.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK) len = -1;
    r.expectedContentLength = len >= 0 ? static_cast<std::int64_t>(len) : -1;
    r.isHTTP = false;
    deliverResponse(st, std::move(r));
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    const size_t n = size * count;
    st.lastActivity = Clock::now();
    if (!st.isHTTPScheme) return n;
    st.headerBytes += n;
    if (st.headerBytes > kMaxHeaderBytes) {
        st.failCode = URLErrorCode::badServerResponse;
        st.failText = "The server sent more than " + std::to_string(kMaxHeaderBytes / 1024) + " KB of header fields.";
        return 0;  // aborts the transfer
    }
    HeaderLine line = readHeaderLine({data, n});
    if (line.kind == HeaderLine::Kind::status) {
        st.pendingHeaders = HTTPHeaders();
        st.pendingStatus = line.status;
        return n;
    }
    if (line.kind == HeaderLine::Kind::field) st.pendingHeaders.add(line.name, std::move(line.value));
    if (line.kind != HeaderLine::Kind::end) return n;
    // End of one header block: informational answers and followed redirects are not the response.
    const int status = st.pendingStatus;
    if (status / 100 == 1) return n;
    if (isFollowedRedirect(status)) {
        if (const auto location = st.pendingHeaders.value("Location")) {
            if (st.response) return n;
            st.failCode = checkRedirect(st, status, st.pendingHeaders, *location);
            return st.failCode ? 0 : n;  // 0 aborts the transfer before the redirect is followed
        }
    }
    if (st.response) return n;
    URLResponse r;
    r.url = effectiveURL(st.easy, *st.request);
    r.isHTTP = true;
    r.statusCode = status;
    r.headers = st.pendingHeaders;
    r.redirects = st.redirects;
    r.expectedContentLength = parseContentLength(r.headers.value("Content-Length")).value_or(-1);
    if (r.headers.value("Content-Encoding")) r.expectedContentLength = -1;
    if (!deliverResponse(st, std::move(r))) return 0;  // aborts the transfer
    return n;
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    const size_t n = size * count;
    st.lastActivity = Clock::now();
    ensureNonHTTPResponse(st);
    if (st.refused) return 0;
    if (st.hooks->onData && n > 0 && !st.hooks->onData({reinterpret_cast<const std::uint8_t*>(data), n})) return 0;
    return n;
}

int progressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& st = *static_cast<TransferState*>(user);
    if (dlnow != st.lastDl || ulnow != st.lastUl) {
        st.lastDl = dlnow;
        st.lastUl = ulnow;
        st.lastActivity = Clock::now();
    }
    return 0;
}

std::string proxyFor(const URLSessionConfiguration& config, const URL& url) {
    if (!config.connectionProxyDictionary) return {};
    const auto& dict = *config.connectionProxyDictionary;
    auto flag = [&](const char* key) {
        auto it = dict.find(key);
        if (it == dict.end()) return false;
        if (auto b = std::get_if<bool>(&it->second)) return *b;
        if (auto i = std::get_if<int>(&it->second)) return *i != 0;
        return false;
    };
    auto text = [&](const char* key) -> std::string {
        auto it = dict.find(key);
        if (it == dict.end()) return {};
        if (auto s = std::get_if<std::string>(&it->second)) return *s;
        return {};
    };
    auto number = [&](const char* key) -> int {
        auto it = dict.find(key);
        if (it == dict.end()) return 0;
        if (auto i = std::get_if<int>(&it->second)) return *i;
        return 0;
    };
    const bool https = url.scheme() == "https";
    const char* enable = https ? kCFNetworkProxiesHTTPSEnable : kCFNetworkProxiesHTTPEnable;
    const char* host = https ? kCFNetworkProxiesHTTPSProxy : kCFNetworkProxiesHTTPProxy;
    const char* port = https ? kCFNetworkProxiesHTTPSPort : kCFNetworkProxiesHTTPPort;
    if (url.scheme() != "http" && url.scheme() != "https") return {};
    if (!flag(enable) || text(host).empty()) return {};
    std::string out = "http://" + text(host);
    if (number(port) > 0) out += ":" + std::to_string(number(port));
    return out;
}

// The handles of one transfer and the header list it sends, released in this order.
struct CurlTransfer {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;

    CurlTransfer() = default;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
    ~CurlTransfer() {
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

curl_slist* headerListFor(const URLRequest& request) {
    curl_slist* headerList = nullptr;
    for (const auto& [k, v] : request.headers.fields()) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;  // "Name;" sends an empty value
        headerList = curl_slist_append(headerList, line.c_str());
    }
    // Foundation sends no "Expect" and asks for no compression on these requests.
    return curl_slist_append(headerList, "Expect:");
}

// What the session allows curl to reach at all, and by a redirect.
void setAllowedProtocols(CURL* easy, const URLSessionConfiguration& config, bool secure) {
    // The redirect check above refuses first; these keep curl itself to the same rules.
    std::string protocols, redirectProtocols;
    for (const char* p : {"http", "https", "file"}) {
        if (!schemeAllowed(config, p)) continue;
        protocols += (protocols.empty() ? "" : ",") + std::string(p);
        if (std::string(p) != "file" && (!secure || std::string(p) == "https"))
            redirectProtocols += (redirectProtocols.empty() ? "" : ",") + std::string(p);
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     redirectProtocols.empty() ? "https" : redirectProtocols.c_str());
}

void setRequestOptions(const CurlTransfer& handles, const URLRequest& request, const URLSessionConfiguration& config,
                       const URL& url, bool secure, double timeout) {
    CURL* easy = handles.easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    setAllowedProtocols(easy, config, secure);
    if (config.anchorCertificatesFile) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, config.anchorCertificatesFile->c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Vocalith");
    // Bodies arrive in pieces of up to this size: fewer callbacks, locks and writes per megabyte.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    const std::string proxy = proxyFor(config, url);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" keeps curl from reading the environment
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.httpMethod == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.httpMethod != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    }
    if (timeout > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000.0));
}

void setCallbacks(CURL* easy, TransferState& st) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &st);
}

struct TransferEnd {
    std::optional<int> abortCode;  // stopped here: cancelled or timed out
    CURLcode result = CURLE_OK;    // else what curl finished with
};

// Drives the transfer until curl finishes it, the task is cancelled, or it passes a time limit.
TransferEnd performUntilDone(const CurlTransfer& handles, TransferControl& control, const TransferState& st,
                             const URLSessionConfiguration& config, double timeout) {
    CURLM* multi = handles.multi;
    curl_multi_add_handle(multi, handles.easy);
    {
        std::lock_guard lock(control.mutex);
        control.multi = multi;
    }
    const auto started = Clock::now();
    TransferEnd end;
    bool done = false;
    while (!done) {
        if (control.cancelled.load()) {
            end.abortCode = URLErrorCode::cancelled;
            break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            end.result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                end.result = msg->data.result;
                done = true;
            }
        }
        if (done) break;
        const auto now = Clock::now();
        if (timeout > 0 && now - st.lastActivity > std::chrono::duration<double>(timeout)) {
            end.abortCode = URLErrorCode::timedOut;
            break;
        }
        if (config.timeoutIntervalForResource > 0 &&
            now - started > std::chrono::duration<double>(config.timeoutIntervalForResource)) {
            end.abortCode = URLErrorCode::timedOut;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    {
        std::lock_guard lock(control.mutex);
        control.multi = nullptr;
    }
    curl_multi_remove_handle(multi, handles.easy);
    return end;
}

// The URL error the transfer ends with, if any. A completed transfer that has had no response yet
// (a body of no bytes from a non-HTTP scheme) delivers it here.
std::optional<NSError> transferError(const TransferEnd& end, TransferState& st, const TransferHooks& hooks,
                                     const TransferControl& control, const URLRequest& request) {
    if (end.abortCode) return makeURLError(*end.abortCode, request.url);
    if (st.failCode) {
        if (st.failText.empty()) return makeURLError(st.failCode, request.url);
        UserInfo info = makeURLError(st.failCode, request.url).userInfo();
        info.localizedDescription = st.failText;
        return NSError(NSURLErrorDomain, st.failCode, std::move(info));
    }
    if (hooks.failCode) return makeURLError(hooks.failCode, request.url);
    if (end.result != CURLE_OK) {
        if (st.refused || control.cancelled.load()) return makeURLError(URLErrorCode::cancelled, request.url);
        return makeURLError(urlErrorCodeFor(end.result), request.url);
    }
    ensureNonHTTPResponse(st);
    if (st.refused) return makeURLError(URLErrorCode::cancelled, request.url);
    return std::nullopt;
}

}  // namespace

// Runs one transfer on the calling thread. Nothing when it completed; else the URL error.
std::optional<NSError> runTransfer(const URLRequest& request, const URLSessionConfiguration& config,
                                   TransferControl& control, TransferHooks& hooks,
                                   std::optional<URLResponse>& responseOut) {
    globalInit();
    if (control.cancelled.load()) return makeURLError(URLErrorCode::cancelled, request.url);
    const auto parsed = URL::parse(request.url);
    if (!parsed || parsed->scheme().empty()) return makeURLError(URLErrorCode::badURL, request.url);
    const std::string& scheme = parsed->scheme();
    if ((scheme != "http" && scheme != "https" && scheme != "file") || !schemeAllowed(config, scheme))
        return makeURLError(URLErrorCode::unsupportedURL, request.url);

    // A line break in a value would add a field of its own to the request: nothing is sent.
    if (const auto field = unsendableHeaderField(request.headers)) {
        UserInfo info;
        info.localizedDescription = "The request's header field " + tavro::quotedLiteral(*field) +
                                    " holds a line break or another control character; the request was not sent.";
        info.failingURL = request.url;
        return NSError(NSURLErrorDomain, URLErrorCode::badURL, std::move(info));
    }
    CurlTransfer handles;
    if (!handles.easy || !handles.multi) return makeURLError(URLErrorCode::unknown, request.url);
    TransferState st;
    st.request = &request;
    st.config = &config;
    st.isHTTPScheme = scheme == "http" || scheme == "https";
    st.secure = scheme == "https";
    st.hooks = &hooks;
    st.easy = handles.easy;
    st.lastActivity = Clock::now();

    const double timeout = request.timeoutInterval > 0 ? request.timeoutInterval : config.timeoutIntervalForRequest;
    handles.headers = headerListFor(request);
    setRequestOptions(handles, request, config, *parsed, st.secure, timeout);
    setCallbacks(handles.easy, st);
    const TransferEnd end = performUntilDone(handles, control, st, config, timeout);
    std::optional<NSError> error = transferError(end, st, hooks, control, request);
    responseOut = st.response;
    return error;
}

}  // namespace detail

// ---- delegate defaults ---------------------------------------------------------------------------

ResponseDisposition URLSessionDataDelegate::didReceiveResponse(URLSessionTask&, const URLResponse&) {
    return ResponseDisposition::allow;
}
void URLSessionDataDelegate::didReceiveData(URLSessionTask&, std::span<const std::uint8_t>) {}
void URLSessionDataDelegate::didComplete(URLSessionTask&, const std::optional<NSError>&) {}

// ---- tasks ----------------------------------------------------------------------------------------

URLSessionTask::URLSessionTask(URLRequest request, std::shared_ptr<detail::SessionCore> core)
    : request_(std::move(request)), core_(std::move(core)), control_(std::make_shared<detail::TransferControl>()) {}

URLSessionTask::~URLSessionTask() = default;

void URLSessionTask::resume() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    auto self = shared_from_this();
    std::lock_guard lock(core_->mutex);
    core_->threads.emplace_back([self] { self->run(); });
}

void URLSessionTask::cancel() { control_->cancel(); }

std::optional<URLResponse> URLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

void URLSessionTask::run() {
    auto core = core_;
    std::shared_ptr<URLSessionDataDelegate> delegate;
    {
        std::lock_guard lock(core->mutex);
        delegate = core->delegate;
    }
    detail::TransferHooks hooks;
    hooks.onResponse = [&](const URLResponse& r) {
        {
            std::lock_guard lock(mutex_);
            response_ = r;
        }
        if (!delegate) return ResponseDisposition::allow;
        std::lock_guard cb(core->callbackMutex);
        return delegate->didReceiveResponse(*this, r);
    };
    hooks.onData = [&](std::span<const std::uint8_t> chunk) {
        if (!delegate) return true;
        std::lock_guard cb(core->callbackMutex);
        delegate->didReceiveData(*this, chunk);
        return true;
    };
    std::optional<URLResponse> response;
    auto error = detail::runTransfer(request_, core->configuration, *control_, hooks, response);
    {
        std::lock_guard lock(mutex_);
        if (response) response_ = response;
    }
    if (delegate) {
        std::lock_guard cb(core->callbackMutex);
        delegate->didComplete(*this, error);
    }
}

// ---- sessions -------------------------------------------------------------------------------------

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDataDelegate> delegate)
    : core_(std::make_shared<detail::SessionCore>()) {
    core_->configuration = std::move(configuration);
    core_->delegate = std::move(delegate);
}

URLSession::~URLSession() { core_->joinAll(); }

const URLSessionConfiguration& URLSession::configuration() const { return core_->configuration; }

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request) {
    std::shared_ptr<URLSessionTask> task(new URLSessionTask(std::move(request), core_));
    std::lock_guard lock(core_->mutex);
    if (core_->invalidated) task->control_->cancelled.store(true);
    core_->tasks.push_back(task);
    return task;
}

namespace {
// Runs a transfer on the calling thread, cancelled with the current task.
URLResponse runBlocking(const URLRequest& request, const URLSessionConfiguration& config,
                        detail::TransferHooks& hooks) {
    TaskCancellation::checkCancellation();
    detail::TransferControl control;
    std::stop_callback onCancel(TaskCancellation::current(), [&] { control.cancel(); });
    std::optional<URLResponse> response;
    auto error = detail::runTransfer(request, config, control, hooks, response);
    if (error) throw *error;
    if (!response) throw makeURLError(URLErrorCode::badServerResponse, request.url);
    return *response;
}
}  // namespace

std::pair<std::vector<std::uint8_t>, URLResponse> URLSession::data(const URLRequest& request) {
    return data(request, std::numeric_limits<std::uint64_t>::max());
}

std::pair<std::vector<std::uint8_t>, URLResponse> URLSession::data(const URLRequest& request,
                                                                   std::uint64_t maxBodyBytes) {
    std::vector<std::uint8_t> body;
    detail::TransferHooks hooks;
    hooks.onResponse = [&](const URLResponse& response) {
        if (response.expectedContentLength < 0 ||
            static_cast<std::uint64_t>(response.expectedContentLength) <= maxBodyBytes)
            return ResponseDisposition::allow;
        hooks.failCode = URLErrorCode::dataLengthExceedsMaximum;
        return ResponseDisposition::cancel;
    };
    hooks.onData = [&](std::span<const std::uint8_t> chunk) {
        if (chunk.size() > maxBodyBytes - body.size()) {
            hooks.failCode = URLErrorCode::dataLengthExceedsMaximum;
            return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
    };
    URLResponse response = runBlocking(request, core_->configuration, hooks);
    return {std::move(body), std::move(response)};
}

std::pair<int, std::string> createDownloadFile(const std::string& url) {
    std::string pattern = (std::filesystem::temp_directory_path() / "CFNetworkDownload_XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw makeURLError(URLErrorCode::cannotCreateFile, url);
    return {fd, std::string(name.data())};
}

std::pair<std::string, URLResponse> URLSession::download(const URLRequest& request) {
    const auto [fd, path] = createDownloadFile(request.url);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        std::filesystem::remove(path);
        throw makeURLError(URLErrorCode::cannotCreateFile, request.url);
    }
    bool writeFailed = false;
    detail::TransferHooks hooks;
    hooks.onData = [&](std::span<const std::uint8_t> chunk) {
        if (!writeFailed && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) writeFailed = true;
        return true;
    };
    try {
        URLResponse response = runBlocking(request, core_->configuration, hooks);
        if (std::fclose(file) != 0) writeFailed = true;
        file = nullptr;
        if (writeFailed) throw makeURLError(URLErrorCode::cannotCreateFile, request.url);
        return {path, std::move(response)};
    } catch (...) {
        if (file) std::fclose(file);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw;
    }
}

void URLSession::finishTasksAndInvalidate() {
    {
        std::lock_guard lock(core_->mutex);
        core_->invalidated = true;
    }
    core_->joinAll();
    std::lock_guard lock(core_->mutex);
    core_->delegate.reset();
    core_->tasks.clear();
}

void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<URLSessionTask>> live;
    {
        std::lock_guard lock(core_->mutex);
        core_->invalidated = true;
        for (auto& w : core_->tasks)
            if (auto t = w.lock()) live.push_back(t);
    }
    for (auto& t : live) t->cancel();
    finishTasksAndInvalidate();
}

}  // namespace platform::foundation
