#include "models/HFTreeLister.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "foundation/URLError.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelRegistry.hpp"
#include "models/TextUtils.hpp"
#include "runtime/AppLogger.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace f = platform::foundation;

namespace {
const AppLogger& logger() {
    static const AppLogger value("HFTreeLister");
    return value;
}
}  // namespace

HFTreeLister::Fetch HFTreeLister::fetch(f::URLSession& session, const RequestLimits& limits) {
    return [&session, limits](const f::URL& url) -> FetchResult {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        f::URLRequest request(url.absoluteString(), f::CachePolicy::useProtocolCachePolicy, 1800);
        HFClient::authorize(request);
        try {
            auto [body, response] = HFClient::answer(session, request, HFClient::maxListingPageBytes, limits);
            if (!response.isHTTP) throw DownloadError::invalidResponse();
            return {std::move(body), std::move(response)};
        } catch (const f::NSError& e) {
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
    listFolder(repoRemotePath, revision, startingAt, include, fetch, 0, out);
    return out;
}

void HFTreeLister::listFolder(const std::string& repoRemotePath, const std::string& revision,
                              const std::string& folder, const Include& include, const Fetch& fetch, int depth,
                              std::vector<RemoteFile>& out) {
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
        HFClient::checkRateLimit(response, [&] { return folder.empty() ? std::string("listing files")
                                                                       : "listing files in " + folder; });
        HFClient::validateJSONResponse(body, folder);
        const nlohmann::json json = tavro::parseJsonText(  // parse errors pass on
            {reinterpret_cast<const char*>(body.data()), body.size()}, folder.empty() ? "listing" : "listing of " + folder);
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
            if (!isSafeRelativePath(path)) throw DownloadError::invalidArtifact(path, "unsafe path in repository listing");
            if (type == "directory") {
                if (include(path, true)) listFolder(repoRemotePath, revision, path, include, fetch, depth + 1, out);
            } else if (include(path, false)) {
                std::int64_t size = -1;
                if (const auto s = item.find("size"); s != item.end() && s->is_number_integer()) size = s->get<std::int64_t>();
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
