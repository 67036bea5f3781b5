#include "hubserver/HubServer.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "tavro/Digest.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tavro::hubserver {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = headers.find(key);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Fault Fault::httpStatus(int status, std::string body, std::string contentType,
                        std::vector<std::pair<std::string, std::string>> headers) {
    Fault f;
    f.kind = Kind::status;
    f.status = status;
    f.body = std::move(body);
    f.contentType = std::move(contentType);
    f.headers = std::move(headers);
    return f;
}

Fault Fault::withHeaders(std::vector<std::pair<std::string, std::string>> extra) const {
    Fault f = *this;
    f.headers.insert(f.headers.end(), extra.begin(), extra.end());
    return f;
}

Fault Fault::chunked() {
    Fault f;
    f.kind = Kind::chunked;
    return f;
}

Fault Fault::hold() {
    Fault f;
    f.kind = Kind::hold;
    return f;
}

Fault Fault::stallAfter(std::size_t bytes, double seconds) {
    Fault f;
    f.kind = Kind::stall;
    f.afterBytes = bytes;
    f.seconds = seconds;
    return f;
}

Fault Fault::truncateAfter(std::size_t bytes) {
    Fault f;
    f.kind = Kind::truncate;
    f.afterBytes = bytes;
    return f;
}

Fault Fault::redirect(std::string location, int status) {
    Fault f;
    f.kind = Kind::redirect;
    f.status = status;
    f.location = std::move(location);
    return f;
}

Fault Fault::throttle(std::size_t chunkBytes, double intervalSeconds) {
    Fault f;
    f.kind = Kind::throttle;
    f.chunkBytes = chunkBytes;
    f.intervalSeconds = intervalSeconds;
    return f;
}

namespace {

struct QueuedFault {
    Fault fault;
    int remaining;  // < 0: forever
};

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

bool safeComponent(const std::string& c) { return !c.empty() && c != "." && c != ".."; }

std::optional<std::string> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string htmlPage(int status, const std::string& title) {
    return "<!DOCTYPE html>\n<html class=\"\" lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + std::to_string(status) +
           " " + title + "</title></head>\n<body><h1>" + std::to_string(status) + "</h1><p>" + title +
           "</p></body>\n</html>\n";
}

}  // namespace

struct HubServer::Impl {
    std::string root;
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::map<std::string, std::deque<QueuedFault>> faults;
    std::map<std::string, std::string> listingBodies;
    std::vector<RecordedRequest> log;

    std::mutex stopMutex;
    std::condition_variable stopCv;
    std::atomic<bool> stopping{false};
    bool stopped = false;
    std::size_t heldNow = 0;      // under stopMutex
    std::uint64_t releases = 0;   // under stopMutex

    // Waits up to `seconds`; false when the server is shutting down.
    bool pause(double seconds) {
        std::unique_lock lock(stopMutex);
        return !stopCv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping.load(); });
    }

    std::optional<Fault> takeFault(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = faults.find(path);
        if (it == faults.end() || it->second.empty()) return std::nullopt;
        QueuedFault& q = it->second.front();
        Fault f = q.fault;
        if (q.remaining > 0 && --q.remaining == 0) it->second.pop_front();
        return f;
    }

    void record(const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto& [k, v] : req.headers) {
            std::string key = k;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            r.headers[key] = v;
        }
        std::lock_guard lock(mutex);
        log.push_back(std::move(r));
    }

    std::string selfURL() const {
        return std::string(options.tls ? "https://" : "http://") + options.host + ":" + std::to_string(port);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Ranges are ours to answer (with If-Range), not the library's.
        const_cast<httplib::Request&>(req).ranges.clear();
        record(req);
        std::optional<Fault> fault = takeFault(req.path);
        if (fault && fault->kind == Fault::Kind::hold) {
            std::unique_lock lock(stopMutex);
            ++heldNow;
            stopCv.notify_all();
            const std::uint64_t arrivedAt = releases;
            stopCv.wait(lock, [&] { return stopping.load() || releases != arrivedAt; });
            --heldNow;
            fault.reset();
        }
        if (fault && fault->kind == Fault::Kind::status) {
            res.status = fault->status;
            for (const auto& [k, v] : fault->headers) res.set_header(k, v);
            if (!fault->body.empty()) res.set_content(fault->body, fault->contentType.c_str());
            return;
        }
        if (fault && fault->kind == Fault::Kind::redirect) {
            res.status = fault->status;
            res.set_header("Location", fault->location);
            for (const auto& [k, v] : fault->headers) res.set_header(k, v);
            return;
        }
        const auto parts = splitPath(req.path);
        if (parts.size() >= 5 && parts[0] == "api" && parts[1] == "models" && parts[4] == "tree") {
            listing(req, res, parts, fault);
            return;
        }
        if (parts.size() >= 5 && parts[2] == "resolve") {
            resolve(req, res, parts, fault);
            return;
        }
        res.status = 404;
        res.set_content(htmlPage(404, "Not Found"), "text/html; charset=utf-8");
    }

    // A listing page; a stall, truncation or throttle fault applies to its body as to a file's.
    void listing(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                 const std::optional<Fault>& fault) {
        {
            std::lock_guard lock(mutex);
            auto it = listingBodies.find(req.path);
            if (it != listingBodies.end()) {
                sendBody(res, std::make_shared<std::string>(it->second), fault, "application/json");
                return;
            }
        }
        if (parts.size() < 6) {
            res.status = 400;
            res.set_content(R"({"error":"Invalid tree request"})", "application/json");
            return;
        }
        const std::string owner = parts[2], name = parts[3], revision = parts[5];
        const std::string folder = join(parts, 6, parts.size());
        for (std::size_t i = 2; i < parts.size(); ++i)
            if (!safeComponent(parts[i])) {
                res.status = 400;
                res.set_content(R"({"error":"Invalid path"})", "application/json");
                return;
            }
        const fs::path repoDir = fs::path(root) / owner / name;
        const fs::path revDir = repoDir / revision;
        const fs::path dir = folder.empty() ? revDir : revDir / folder;
        std::error_code ec;
        if (!fs::is_directory(repoDir, ec)) {
            res.status = 404;
            res.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        if (!fs::is_directory(revDir, ec)) {
            res.status = 404;
            res.set_content(R"({"error":"Invalid rev id: )" + revision + "\"}", "application/json");
            return;
        }
        if (!fs::is_directory(dir, ec)) {
            res.status = 404;
            res.set_content(R"({"error":"Entry not found"})", "application/json");
            return;
        }
        std::vector<fs::directory_entry> entries;
        for (const auto& e : fs::directory_iterator(dir, ec)) entries.push_back(e);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().string() < b.path().filename().string();
        });
        std::size_t cursor = 0;
        if (req.has_param("cursor")) cursor = static_cast<std::size_t>(std::stoul(req.get_param_value("cursor")));
        const std::size_t pageSize = std::max<std::size_t>(1, options.pageSize);
        nlohmann::json page = nlohmann::json::array();
        for (std::size_t i = cursor; i < entries.size() && i < cursor + pageSize; ++i) {
            const auto& e = entries[i];
            const std::string rel = folder.empty() ? e.path().filename().string()
                                                   : folder + "/" + e.path().filename().string();
            nlohmann::json item;
            if (e.is_directory()) {
                item["type"] = "directory";
                item["oid"] = "0000000000000000000000000000000000000000";
                item["size"] = 0;
            } else {
                item["type"] = "file";
                auto content = readFile(e.path());
                item["oid"] = etagFor(content.value_or("")).substr(1, 16);
                item["size"] = content ? content->size() : 0;
            }
            item["path"] = rel;
            page.push_back(item);
        }
        if (cursor + pageSize < entries.size()) {
            const std::string next = selfURL() + req.path + "?cursor=" + std::to_string(cursor + pageSize);
            res.set_header("Link", "<" + next + ">; rel=\"next\"");
        }
        sendBody(res, std::make_shared<std::string>(page.dump()), fault, "application/json");
    }

    static constexpr const char* kLastModified = "Wed, 01 Jan 2025 00:00:00 GMT";

    // A Range is served unless an If-Range names a validator other than the file's own strong one.
    bool honoursRange(const httplib::Request& req, const std::string& etag) const {
        if (!req.has_header("If-Range")) return true;
        const std::string v = req.get_header_value("If-Range");
        const bool etagMatch = options.sendETag && !options.weakETags && v == etag;
        const bool dateMatch = options.sendLastModified && v == kLastModified;
        return etagMatch || dateMatch;
    }

    // Narrows [start, end) to the request's byte range, if any, and says so in the status and
    // headers; false when the range starts past the end (416 is sent).
    bool applyRange(const httplib::Request& req, httplib::Response& res, const std::string& etag, std::size_t size,
                    std::size_t& start, std::size_t& end) const {
        if (!req.has_header("Range")) return true;
        const bool honour = honoursRange(req, etag);
        const std::string range = req.get_header_value("Range");
        if (!honour || range.rfind("bytes=", 0) != 0) return true;
        const std::string spec = range.substr(6);
        const auto dash = spec.find('-');
        if (dash == std::string::npos || dash == 0) return true;
        const std::size_t s = std::stoull(spec.substr(0, dash));
        std::size_t e = size;
        if (dash + 1 < spec.size()) e = std::min<std::size_t>(size, std::stoull(spec.substr(dash + 1)) + 1);
        if (s >= size) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            res.set_content(htmlPage(416, "Range Not Satisfiable"), "text/html; charset=utf-8");
            return false;
        }
        start = s;
        end = e;
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
        return true;
    }

    // Sends `body` whole, chunked, or stalled, cut short or throttled as the fault says.
    void sendBody(httplib::Response& res, std::shared_ptr<std::string> body, const std::optional<Fault>& fault,
                  const char* contentType = "application/octet-stream") {
        if (body->empty()) {
            res.set_content(std::string(), contentType);  // a provider of 0 bytes never ends
            return;
        }
        const Fault f = fault.value_or(Fault{});
        const bool faulty = fault.has_value();
        if (faulty && f.kind == Fault::Kind::chunked) {
            res.set_chunked_content_provider(contentType,
                                             [body, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                 if (sent >= body->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - sent);
                                                 if (!sink.write(body->data() + sent, n)) return false;
                                                 sent += n;
                                                 return true;
                                             });
            return;
        }
        res.set_content_provider(
            body->size(), contentType,
            [this, body, f, faulty](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::size_t chunk = std::min<std::size_t>(length, 64 * 1024);
                if (faulty && (f.kind == Fault::Kind::stall || f.kind == Fault::Kind::truncate)) {
                    if (offset >= f.afterBytes) {
                        if (f.kind == Fault::Kind::stall) pause(f.seconds);
                        return false;  // close the connection short of the announced length
                    }
                    chunk = std::min(chunk, f.afterBytes - offset);
                }
                if (faulty && f.kind == Fault::Kind::throttle && f.chunkBytes > 0) {
                    chunk = std::min(chunk, f.chunkBytes);
                    if (offset > 0 && !pause(f.intervalSeconds)) return false;
                }
                return sink.write(body->data() + offset, chunk);
            });
    }

    void resolve(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts,
                 const std::optional<Fault>& fault) {
        for (const auto& p : parts)
            if (!safeComponent(p)) {
                res.status = 400;
                res.set_content(htmlPage(400, "Bad Request"), "text/html; charset=utf-8");
                return;
            }
        const fs::path file = fs::path(root) / parts[0] / parts[1] / parts[3] / join(parts, 4, parts.size());
        std::error_code ec;
        auto content = fs::is_regular_file(file, ec) ? readFile(file) : std::nullopt;
        if (!content) {
            res.status = 404;
            res.set_content(htmlPage(404, "Entry not found"), "text/html; charset=utf-8");
            return;
        }
        const std::string etag = options.weakETags ? "W/" + etagFor(*content) : etagFor(*content);
        if (options.sendETag) res.set_header("ETag", etag);
        if (options.sendLastModified) res.set_header("Last-Modified", kLastModified);
        res.set_header("Accept-Ranges", "bytes");
        std::size_t start = 0, end = content->size();  // [start, end)
        res.status = 200;
        if (!applyRange(req, res, etag, content->size(), start, end)) return;
        sendBody(res, std::make_shared<std::string>(content->substr(start, end - start)), fault);
    }
};

HubServer::HubServer(std::string fixtureRoot) : HubServer(std::move(fixtureRoot), Options{}) {}

HubServer::HubServer(std::string fixtureRoot, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(fixtureRoot);
    impl_->options = std::move(options);
    auto* impl = impl_.get();
    if (impl->options.tls) {
        impl->server = std::make_unique<httplib::SSLServer>(impl->options.tls->certificateFile.c_str(),
                                                            impl->options.tls->privateKeyFile.c_str());
    } else {
        impl->server = std::make_unique<httplib::Server>();
    }
    if (!impl->server->is_valid()) throw std::runtime_error("hub server: the TLS identity cannot be used");
    impl->server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    impl->server->set_keep_alive_max_count(1);
    impl->server->Get(R"(.*)", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    impl->port = impl->server->bind_to_any_port(impl->options.host);
    if (impl->port <= 0) throw std::runtime_error("hub server: cannot bind a port on " + impl->options.host);
    impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HubServer::~HubServer() { stop(); }

void HubServer::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    {
        std::lock_guard lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopCv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int HubServer::port() const { return impl_->port; }
std::string HubServer::baseURL() const { return impl_->selfURL(); }
const std::string& HubServer::root() const { return impl_->root; }

void HubServer::addFault(const std::string& path, Fault fault, int times) {
    if (times == 0) return;
    std::lock_guard lock(impl_->mutex);
    impl_->faults[path].push_back(QueuedFault{std::move(fault), times});
}

void HubServer::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void HubServer::setListingBody(const std::string& path, std::string jsonBody) {
    std::lock_guard lock(impl_->mutex);
    impl_->listingBodies[path] = std::move(jsonBody);
}

bool HubServer::waitUntilHeld(std::size_t count, double seconds) {
    std::unique_lock lock(impl_->stopMutex);
    return impl_->stopCv.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return impl_->heldNow >= count; });
}

void HubServer::releaseHeld() {
    {
        std::lock_guard lock(impl_->stopMutex);
        ++impl_->releases;
    }
    impl_->stopCv.notify_all();
}

std::vector<RecordedRequest> HubServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<RecordedRequest> HubServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    std::lock_guard lock(impl_->mutex);
    for (const auto& r : impl_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t HubServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log.size();
}

void HubServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

TlsIdentity makeTlsIdentity(const std::string& folder) {
    auto fail = [](const char* what) { throw std::runtime_error(std::string("test TLS identity: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) fail("no key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) fail("no extension");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("cannot sign");
    TlsIdentity identity{folder + "/cert.pem", folder + "/key.pem"};
    std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new_file(identity.certificateFile.c_str(), "w"), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new_file(identity.privateKeyFile.c_str(), "w"), BIO_free);
    if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot write");
    return identity;
}

std::string HubServer::etagFor(const std::string& content) {
    // As the hub does for large files: the SHA-256 of the content.
    return "\"" + tavro::sha256Hex({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}) + "\"";
}

}  // namespace tavro::hubserver
