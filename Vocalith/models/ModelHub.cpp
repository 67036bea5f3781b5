#include "models/ModelHub.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "foundation/TaskCancellation.hpp"
#include "models/CacheFolder.hpp"
#include "models/ConcurrentProgress.hpp"
#include "models/DownloadError.hpp"
#include "models/DownloadLog.hpp"
#include "models/FileDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/HFTreeLister.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelRegistry.hpp"
#include "models/ProgressReporter.hpp"
#include "models/RepositoryLock.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> subPathOf(Repo repo) {
    if (auto s = subPath(repo)) return std::string(*s);
    return std::nullopt;
}

// A session for one download when a configuration is given, else the shared one.
class DownloadSession {
public:
    explicit DownloadSession(const ModelHub::SessionConfiguration& configuration) {
        if (configuration) own_.emplace(HFClient::hubConfiguration(configuration));
    }
    ~DownloadSession() {
        if (own_) own_->finishTasksAndInvalidate();
    }
    f::URLSession& get() { return own_ ? *own_ : HFClient::session(); }

private:
    std::optional<f::URLSession> own_;
};

// Listed paths become places on disk: each one must stay inside the folder it is stored under.
fs::path safeDestination(const fs::path& folder, const std::string& localPath, const std::string& listedPath) {
    if (!HFTreeLister::isSafeRelativePath(localPath))
        throw DownloadError::invalidArtifact(listedPath, "unsafe path in repository listing");
    const fs::path destination = folder / localPath;
    if (!ModelCache::isInside(folder, destination))
        throw DownloadError::invalidArtifact(listedPath, "path resolves outside the repository's cache folder");
    return destination;
}

std::string localPathFor(const std::string& listed, const std::optional<std::string>& sub) {
    if (sub && startsWith(listed, *sub + "/")) return listed.substr(sub->size() + 1);
    return listed;
}

}  // namespace

std::string ModelHub::revisionFor(Repo repo) {
    return ModelRegistry::mapRevision(std::string(remotePath(repo)), std::string(revision(repo)));
}

void ModelHub::report(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
    if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }
void ModelHub::setOfflineMode(bool on) { HFClient::setOfflineMode(on); }
f::URLSession& ModelHub::session() { return HFClient::session(); }

std::function<bool(const std::string&, bool)> ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                                        const std::vector<std::string>& patterns) {
    return [subPath, patterns](const std::string& p, bool isDirectory) {
        const bool bundleLike = endsWith(p, ".mlmodelc") || endsWith(p, ".mlpackage") ||
                                p.find(".mlmodelc/") != std::string::npos || p.find(".mlpackage/") != std::string::npos;
        auto anyPattern = [&](auto&& pred) { return std::any_of(patterns.begin(), patterns.end(), pred); };
        const auto pBeginsWithPattern = [&](const std::string& pat) { return startsWith(p, pat); };
        const auto patternBeginsWithFolder = [&](const std::string& pat) { return startsWith(pat, p + "/"); };
        if (!subPath) {
            if (isDirectory)
                return patterns.empty() || anyPattern(pBeginsWithPattern) || anyPattern(patternBeginsWithFolder);
            return patterns.empty() || anyPattern(pBeginsWithPattern) ||
                   anyPattern([&](const std::string& pat) { return pat == p + "/"; }) || endsWith(p, ".json") ||
                   endsWith(p, ".txt");
        }
        const std::string& s = *subPath;
        const bool underS = startsWith(p, s + "/");
        if (isDirectory) {
            if (bundleLike) {
                if (patterns.empty()) return p == s || underS;
                return anyPattern([&](const std::string& pat) { return startsWith(p + "/", pat); }) ||
                       anyPattern(patternBeginsWithFolder);
            }
            return p == s || underS || anyPattern(pBeginsWithPattern) || anyPattern(patternBeginsWithFolder);
        }
        if (bundleLike) return underS && (patterns.empty() || anyPattern(pBeginsWithPattern));
        return underS && (patterns.empty() || anyPattern(pBeginsWithPattern) || endsWith(p, ".json") ||
                          endsWith(p, ".model") || endsWith(p, ".bin"));
    };
}

void ModelHub::download(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                        const Names& additionalModelNames, const DownloadConfig& config,
                        const ProgressHandler& progressHandler, const SessionConfiguration& configuration) {
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + std::string(folderName(repo)) + ")");
    RepositoryLock lock(directory / std::string(folderName(repo)));
    downloadLocked(repo, directory, variant, additionalModelNames, config, progressHandler, configuration);
}

void ModelHub::downloadLocked(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                              const Names& additionalModelNames, const DownloadConfig& config,
                              const ProgressHandler& progressHandler, const SessionConfiguration& configuration) {
    const std::string folder(folderName(repo));
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + ")");
    downloadLogger().info("Downloading " + folder + " from HuggingFace...");
    DownloadSession session(configuration);
    const fs::path repoFolder = directory / folder;
    const std::string rev = revisionFor(repo);
    const std::string repoPath(remotePath(repo));
    const auto sub = subPathOf(repo);

    Names required =
        ModelNames::getRequiredModelNames(repo, variant ? std::optional<std::string_view>(*variant) : std::nullopt);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    std::vector<std::string> patterns;
    for (const auto& name : required) patterns.push_back(sub ? *sub + "/" + name + "/" : name + "/");

    report(progressHandler, 0, DownloadPhase::listing());
    auto fetch = HFTreeLister::fetch(session.get(), RequestLimits::listingPage(config), config.listingDeadline);
    std::vector<RemoteFile> files =
        HFTreeLister::listTree(repoPath, rev, sub.value_or(""), repoIncludeRule(sub, patterns), fetch);

    if (sub) {
        std::set<std::string> collected;
        for (const auto& file : files) collected.insert(lastComponent(file.path));
        std::set<std::string> missing;
        for (const auto& name : required)
            if (!endsWith(name, ".mlmodelc") && !endsWith(name, ".mlpackage") && !collected.count(lastComponent(name)))
                missing.insert(name);
        if (!missing.empty()) {
            auto loose = HFTreeLister::listTree(
                repoPath, rev, "",
                [&](const std::string& p, bool isDirectory) {
                    return !isDirectory && missing.count(lastComponent(p)) > 0;
                },
                fetch);
            files.insert(files.end(), loose.begin(), loose.end());
        }
    }

    // Every destination is checked before anything in the cache changes, and so is the folder of
    // the models: the user's own, closed to other users' writes.
    std::vector<std::string> localPaths;
    for (const auto& file : files) {
        localPaths.push_back(localPathFor(file.path, sub));
        safeDestination(repoFolder, localPaths.back(), file.path);
    }
    const CacheFolder models(directory);
    if (itemExistsAt(models.fd(), folder)) (void)models.folderAt(folder, false);  // refused before anything changes

    ModelCache::prepareForDownload(repoFolder, rev);
    ModelCache::beginDownload(repoFolder);
    const CacheFolder repoRoot(models.folderAt(folder, true), repoFolder);
    const int n = static_cast<int>(files.size());
    downloadLogger().info("Found " + std::to_string(n) + " files to download");
    std::int64_t total = 0;
    for (const auto& file : files) total += std::max<std::int64_t>(0, file.size);

    std::int64_t done = 0;
    for (int i = 0; i < n; ++i) {
        const auto& file = files[static_cast<std::size_t>(i)];
        ByteCallback onBytes;
        if (progressHandler) {
            if (auto cb = ProgressReporter{progressHandler, 0.5}.liveBytesCallback(done, total, i, n)) onBytes = *cb;
        }
        const auto outcome = FileDownloader::ensureIn(file, repoPath, repoRoot, localPaths[static_cast<std::size_t>(i)],
                                                      rev, true, config, configuration, onBytes);
        done += std::max<std::int64_t>(0, file.size);
        if (outcome != FileDownloader::Outcome::downloaded) continue;
        if ((i + 1) % 10 == 0 || i + 1 == n)
            downloadLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
        const double fraction = total >= 1 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total))
                                           : std::min(1.0, static_cast<double>(i + 1) / n);
        report(progressHandler, 0.5 * fraction, DownloadPhase::downloading(i + 1, n));
    }
    ModelCache::verifyModelsPresent(repoFolder, required);
    ModelCache::finishDownload(repoFolder);
    downloadLogger().info("Downloaded all required models for " + folder);
}

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& repoDirectory,
                                    const DownloadConfig& config, const ProgressHandler& progressHandler,
                                    const SkipDecision& shouldSkip, const SessionConfiguration& configuration) {
    const std::string folder(folderName(repo));
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + "/" + subdirectory + ")");
    RepositoryLock lock(repoDirectory);
    DownloadSession session(configuration);
    report(progressHandler, 0, DownloadPhase::listing());
    const std::string rev = revisionFor(repo);
    const std::string repoPath(remotePath(repo));
    auto files = HFTreeLister::listTree(
        repoPath, rev, subdirectory, [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); },
        HFTreeLister::fetch(session.get(), RequestLimits::listingPage(config), config.listingDeadline));

    for (const auto& file : files) safeDestination(repoDirectory, file.path, file.path);
    const CacheFolder root(repoDirectory);

    ModelCache::prepareForDownload(repoDirectory / subdirectory, rev);
    ModelCache::beginDownload(repoDirectory / subdirectory);
    const int fileCount = static_cast<int>(files.size());
    downloadLogger().info("Found " + std::to_string(fileCount) + " files in " + subdirectory);
    std::int64_t total = 0;
    for (const auto& file : files) total += std::max<std::int64_t>(0, file.size);
    report(progressHandler, fileCount == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, fileCount));
    auto progress = ConcurrentProgress::make(ProgressReporter{progressHandler, 1.0}, total, fileCount);

    // Up to the limit at once, started in listing order; the first failure cancels the rest.
    const int limit = std::max(1, config.maxConcurrentFiles);
    std::stop_source group;
    std::stop_callback parentCancelled(f::TaskCancellation::current(), [&] { group.request_stop(); });
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto worker = [&] {
        f::TaskCancellation::Scope scope(group.get_token());
        while (!group.stop_requested()) {
            const int fileIndex = next.fetch_add(1);
            if (fileIndex >= fileCount) return;
            const auto& file = files[static_cast<std::size_t>(fileIndex)];
            try {
                ByteCallback onBytes;
                if (file.size > 0 && progressHandler)
                    if (auto cb = progress->liveBytesCallback(fileIndex)) onBytes = *cb;
                const auto outcome = FileDownloader::ensureIn(file, repoPath, root, file.path, rev, false, config,
                                                              configuration, onBytes);
                const int count = progress->markFileCompleted(fileIndex, file.size);
                if (outcome != FileDownloader::Outcome::alreadyPresent && (count % 5 == 0 || count == fileCount))
                    downloadLogger().info("Downloaded " + std::to_string(count) + "/" + std::to_string(fileCount) +
                                          " " + subdirectory + " files");
            } catch (...) {
                {
                    std::lock_guard guard(failureMutex);
                    if (!failure) failure = std::current_exception();
                }
                group.request_stop();
                return;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int k = 0; k < std::min(limit, fileCount); ++k) workers.emplace_back(worker);
    }
    if (failure) std::rethrow_exception(failure);
    f::TaskCancellation::checkCancellation();
    ModelCache::finishDownload(repoDirectory / subdirectory);
    downloadLogger().info("Downloaded " + subdirectory + " from " + folder);
}

std::vector<std::uint8_t> ModelHub::fetchFile(const f::URL& url, const std::string& description, int maxAttempts,
                                              double minBackoff) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt);
}

std::pair<std::vector<std::uint8_t>, f::URLResponse> ModelHub::fetchWithAuth(const f::URL& url) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url.redactedString() + ")");
    f::URLRequest request(url.absoluteString(), f::CachePolicy::useProtocolCachePolicy, 1800);
    HFClient::authorize(request);
    // The answer as it comes, error statuses with their bodies: the caller judges it.
    return HFClient::dataWithin(HFClient::session(), request, url.redactedString(), HFClient::maxAnswerBytes,
                                RequestLimits::answer(), true);
}

}  // namespace vocalith
