#include "models/HFTreeLister.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <set>

#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelRegistry.hpp"
#include "models/TextUtils.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/DoubleText.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace f = platform::foundation;

namespace {
const AppLogger& logger() {
    static const AppLogger value("HFTreeLister");
    return value;
}
}  // namespace

namespace {

// How far the listing of one fetch operation got, and by when it must end.
struct ListingClock {
    std::chrono::steady_clock::time_point start{};
    bool started = false;
    int pages = 0;
};

// Where a listing stopped on time: turned into the URL error by listTree, which knows the listing.
struct ListingTimeout {
    std::string page;    // the address of the page in flight, without secrets
    std::string origin;  // of the hub
    int pagesDone = 0;
    double deadline = 0;  // the whole listing's, when that is what ended it; else 0
    std::string cause;    // the session's own text, for a page's timeout
};

}  // namespace

HFTreeLister::Fetch HFTreeLister::fetch(f::URLSession& session, const RequestLimits& limits, double listingDeadline) {
    auto clock = std::make_shared<ListingClock>();
    return [&session, limits, listingDeadline, clock](const f::URL& url) -> FetchResult {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        const auto now = std::chrono::steady_clock::now();
        if (!clock->started) {
            clock->started = true;
            clock->start = now;
        }
        RequestLimits page = limits;
        const double left = listingDeadline - std::chrono::duration<double>(now - clock->start).count();
        const ListingTimeout where{url.redactedString(), url.origin(), clock->pages, 0, {}};
        if (listingDeadline > 0) {
            if (left <= 0) throw ListingTimeout{where.page, where.origin, where.pagesDone, listingDeadline, {}};
            if (!(page.deadline > 0) || left < page.deadline) page.deadline = left;
        }
        f::URLRequest request(url.absoluteString(), f::CachePolicy::useProtocolCachePolicy, 1800);
        HFClient::authorize(request);
        try {
            auto [body, response] = HFClient::answer(session, request, HFClient::maxListingPageBytes, page);
            if (!response.isHTTP) throw DownloadError::invalidResponse();
            ++clock->pages;
            return {std::move(body), std::move(response)};
        } catch (const f::NSError& e) {
            if (e.domain() == f::NSURLErrorDomain && e.code() == f::URLErrorCode::timedOut) {
                const bool whole = listingDeadline > 0 && std::chrono::steady_clock::now() - clock->start >=
                                                              std::chrono::duration<double>(listingDeadline);
                throw ListingTimeout{where.page, where.origin, where.pagesDone, whole ? listingDeadline : 0,
                                     e.localizedDescription()};
            }
            if (e.domain() != f::NSURLErrorDomain || e.code() != f::URLErrorCode::dataLengthExceedsMaximum) throw;
            throw LimitExceeded("Listing page " + url.redactedString() + " is larger than " +
                                std::to_string(HFClient::maxListingPageBytes >> 20) + " MiB");
        }
    };
}

bool HFTreeLister::isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch) {
    std::vector<RemoteFile> out;
    try {
        listFolder(repoRemotePath, revision, startingAt, include, fetch, 0, out);
    } catch (const ListingTimeout& t) {
        const std::string listing = repoRemotePath + (startingAt.empty() ? "" : "/" + startingAt) + " at " + revision;
        const std::string hub = t.origin.empty() ? std::string("the hub") : "the hub at " + t.origin;
        const std::string sofar = std::to_string(t.pagesDone) + " page(s) and " + std::to_string(out.size()) +
                                  " file(s) listed so far; the page in flight was " + t.page;
        f::UserInfo info;
        info.failingURL = t.page;
        info.localizedDescription = t.deadline > 0 ? "The listing of " + listing + " from " + hub +
                                                         " did not finish within its deadline of " +
                                                         doubleText(t.deadline) + " s: " + sofar + "."
                                                   : "A page of the listing of " + listing + " from " + hub +
                                                         " timed out (" + t.cause + "): " + sofar + ".";
        throw f::NSError(f::NSURLErrorDomain, f::URLErrorCode::timedOut, std::move(info));
    }
    return out;
}

void HFTreeLister::listFolder(const std::string& repoRemotePath, const std::string& revision, const std::string& folder,
                              const Include& include, const Fetch& fetch, int depth, std::vector<RemoteFile>& out) {
    if (depth > maxDepth)
        throw LimitExceeded("Listing of " + repoRemotePath + " goes deeper than " + std::to_string(maxDepth) +
                            " folder levels at " + folder);
    const std::string listingPath = "tree/" + revision + (folder.empty() ? "" : "/" + folder);
    f::URL page = ModelRegistry::apiModels(repoRemotePath, listingPath);
    const f::URL first = page;
    std::set<std::string> seen{page.absoluteString()};
    int pages = 0;
    while (true) {
        ++pages;
        auto [body, response] = fetch(page);
        HFClient::checkRateLimit(
            response, [&] { return folder.empty() ? std::string("listing files") : "listing files in " + folder; });
        // Any other status is the hub's refusal, whatever the body holds: never taken as a listing.
        if (response.statusCode < 200 || response.statusCode > 299) {
            f::URLRequest sent(page.absoluteString());
            HFClient::authorize(sent);
            throw DownloadError::downloadFailed(
                "the listing of " + repoRemotePath + (folder.empty() ? "" : "/" + folder) + " at " + revision,
                HFClient::statusError(sent, response));
        }
        HFClient::validateJSONResponse(body, page.path());  // the request's own path, also for the root
        const nlohmann::json json = tavro::parseJsonText(   // parse errors pass on
            {reinterpret_cast<const char*>(body.data()), body.size()},
            folder.empty() ? "listing" : "listing of " + folder);
        if (!json.is_array()) throw DownloadError::invalidResponse();
        for (const auto& item : json)
            if (!item.is_object()) throw DownloadError::invalidResponse();
        for (const auto& item : json) {
            const auto p = item.find("path");
            const auto t = item.find("type");
            if (p == item.end() || t == item.end() || !p->is_string() || !t->is_string()) continue;
            const std::string path = p->get<std::string>();
            const std::string type = t->get<std::string>();
            if (type != "directory" && type != "file") continue;
            // The path names a place on disk later; nothing listed may step outside the repository.
            if (!isSafeRelativePath(path))
                throw DownloadError::invalidArtifact(path, "unsafe path in repository listing");
            if (type == "directory") {
                if (include(path, true)) listFolder(repoRemotePath, revision, path, include, fetch, depth + 1, out);
            } else if (include(path, false)) {
                std::int64_t size = -1;
                if (const auto s = item.find("size"); s != item.end() && s->is_number_integer())
                    size = s->get<std::int64_t>();
                out.push_back(RemoteFile{path, size});
            }
        }
        const auto next = HFClient::nextPageURL(response);
        if (!next) return;
        if (!next->sameOrigin(first))
            throw ForeignPage("Listing of " + (folder.empty() ? repoRemotePath : folder) +
                              " links its next page away from the hub: " + next->redactedString());
        if (!seen.insert(next->absoluteString()).second) {
            logger().warning("Pagination cursor for " + (folder.empty() ? std::string("repo root") : folder) +
                             " repeats " + next->redactedString() + "; stopping after " + std::to_string(seen.size()) +
                             " page(s).");
            return;
        }
        if (pages >= maxPagesPerFolder)
            throw LimitExceeded("Listing of " + (folder.empty() ? repoRemotePath : folder) + " has more than " +
                                std::to_string(maxPagesPerFolder) + " pages");
        page = *next;
    }
}

}  // namespace vocalith
