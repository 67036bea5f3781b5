#pragma once
// Lists the files of a hub repository at a revision through the tree interface: pages followed
// by "Link" (only to the hub's own scheme, host and port), folders descended depth first in the
// hub's order.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/URL.hpp"
#include "foundation/URLResponse.hpp"
#include "foundation/URLSession.hpp"
#include "models/HFClient.hpp"

namespace vocalith {

class HFTreeLister {
public:
    using FetchResult = std::pair<std::vector<std::uint8_t>, platform::foundation::URLResponse>;
    using Fetch = std::function<FetchResult(const platform::foundation::URL&)>;
    // Path and whether it is a folder.
    using Include = std::function<bool(const std::string& path, bool isDirectory)>;

    // A listing that runs away: too deep, too many pages, or a page too large.
    class LimitExceeded : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // A next page on another scheme, host or port than the listing's first page: what it would
    // list is not the hub's to say, and a local file or another server is never read for it.
    class ForeignPage : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr int maxDepth = 32;
    static constexpr int maxPagesPerFolder = 1000;

    // One page into memory, refused past HFClient::maxListingPageBytes (LimitExceeded), under the
    // stall watchdog and deadline of `limits` (HFClient::answer). The pages fetched through one
    // such operation make one listing, which ends past `listingDeadline` seconds from its first
    // page, the page in flight included; that and a page's own timeout are the URL error timedOut
    // naming the hub, the listing and how far it got.
    static Fetch fetch(platform::foundation::URLSession& session,
                       const RequestLimits& limits = RequestLimits::listingPage(),
                       double listingDeadline = DownloadConfig::defaultConfig().listingDeadline);

    // Throws what fetching, the hub's answers or the parse give; a path that is absolute or has
    // empty, "." or ".." components is refused as an invalid artifact.
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                            const std::string& startingAt, const Include& include, const Fetch& fetch);

    // A repository path that cannot escape the folder it is stored under.
    static bool isSafeRelativePath(const std::string& path);

private:
    static void listFolder(const std::string& repoRemotePath, const std::string& revision, const std::string& folder,
                           const Include& include, const Fetch& fetch, int depth, std::vector<RemoteFile>& out);
};

}  // namespace vocalith
