// Loading a repository's models with one purge-and-download recovery, and clearing caches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "asr/Tokenizer.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLModelError.hpp"
#include "foundation/NSError.hpp"
#include "models/CacheFault.hpp"
#include "models/CacheRecoveryError.hpp"
#include "models/DownloadError.hpp"
#include "models/DownloadLog.hpp"
#include "models/HFClient.hpp"
#include "models/HFTreeLister.hpp"
#include "models/ItemExists.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "models/RepositoryLock.hpp"
#include "models/RetryPolicy.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "runtime/SystemInfo.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;
using platform::coreml::MLModel;

namespace {

void logHostOnce() { SystemInfo::logOnce(downloadLogger()); }

std::string listText(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

std::optional<std::string_view> variantView(const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
}

// The only failures that purge: those that point at the cached files themselves. A cached file
// that is missing, cannot be parsed or holds the wrong content: a model file, a bundle that fails
// its layout check, a vocabulary, and every file a loader reads and marks so (CacheFault, which
// readCachedJson does for text that is not JSON). A file that cannot be opened (permissions, a
// folder or a pipe in its place) is not damaged, nor is one the runtime itself fails on; hub
// answers, listings, addresses, disk space, cancellation and device limits say nothing against
// the cache either, and deleting it would only cost the user a download and their own files
// beside it.
bool cachedFilesAtFault(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CacheFault& e) {
        return e.cachedFilesDamaged();
    } catch (const platform::coreml::MLModelError& e) {
        return e.code() == platform::coreml::MLModelError::Code::io &&
               e.cause() == platform::coreml::MLModelError::Cause::content;
    } catch (const TokenizerError& e) {
        return e.kind() != TokenizerError::Kind::fileUnreadable;
    } catch (const DownloadError& e) {
        return e.kind() == DownloadError::Case::modelNotFound;
    } catch (const f::NSError& e) {
        return e.domain() == f::NSCocoaErrorDomain &&
               (e.code() == f::CocoaErrorCode::fileNoSuchFile || e.code() == f::CocoaErrorCode::fileReadCorruptFile);
    } catch (...) {
        return false;
    }
}

// The early exits of a failed first attempt: true when the caller gets the failure as it is.
bool keepCacheAfter(const std::exception_ptr& error) {
    const std::string description = RetryPolicy::describe(error);
    if (HFClient::offlineMode()) {
        downloadLogger().warning("Offline mode: load failed and re-download blocked. " + description);
        return true;
    }
    if (RetryPolicy::isCancellation(error)) {
        downloadLogger().info("Load cancelled; preserving model cache. " + description);
        return true;
    }
    if (RetryPolicy::isRetryable(error)) {
        downloadLogger().warning("Load failed with transient network error; preserving model cache for resume. " +
                                 description);
        return true;
    }
    if (!cachedFilesAtFault(error)) {
        downloadLogger().warning("Load failed for a reason the cached files do not explain; keeping the cache. " +
                                 description);
        return true;
    }
    downloadLogger().warning("First load failed: " + description);
    return false;
}

// Set while a fresh copy is being checked: a load it runs fails as it is, without fetching yet another.
thread_local bool checkingFreshCopy = false;

// Where a new copy of a repository's folder is fetched, inside the models folder, beside the caches.
fs::path stagingDirectory(const fs::path& directory) { return directory / ".vocalith-refetch"; }

// Where the old folder waits while a new copy is checked in its place.
fs::path asideFolder(const fs::path& repoFolder) {
    return repoFolder.parent_path() / ("." + repoFolder.filename().string() + ".replaced");
}

// Removes the staged copy and the staging folders it leaves empty.
void removeStaged(const fs::path& staging, Repo repo) {
    std::error_code ec;
    const fs::path staged = staging / std::string(folderName(repo));
    fs::remove_all(staged, ec);
    for (fs::path p = staged.parent_path(); !p.empty(); p = p.parent_path()) {
        if (!fs::remove(p, ec) || p == staging) break;  // only an empty folder is removed
    }
}

void moveFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw f::fileSystemError(ec.value(), from.string(), "Moving to " + to.string());
}

}  // namespace

bool ModelHub::cacheMayBeAtFault(const std::exception_ptr& error) {
    if (!error || HFClient::offlineMode()) return false;
    return !RetryPolicy::isCancellation(error) && !RetryPolicy::isRetryable(error) && cachedFilesAtFault(error);
}

ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const fs::path& directory, platform::coreml::MLComputeUnits computeUnits,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            const ProgressHandler& progressHandler) {
    logHostOnce();
    const fs::path repoFolder = directory / std::string(folderName(repo));
    RepositoryLock lock(repoFolder);
    std::exception_ptr first;
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler);
    } catch (...) {
        first = std::current_exception();
        if (checkingFreshCopy || keepCacheAfter(first)) throw;
    }
    const Names catalogue = ModelNames::getRequiredModelNames(repo, variantView(variant));
    Names extra, diagnosed = catalogue;
    for (const auto& name : modelNames)
        if (!catalogue.count(name)) extra.insert(name);
    diagnosed.insert(modelNames.begin(), modelNames.end());
    LoadedModels models;
    replaceWithFreshCopyImpl(
        repo, directory, variant, extra, config, progressHandler, first,
        [&] { models = loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler); },
        true, diagnosed);
    return models;
}

void ModelHub::replaceWithFreshCopy(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                                    const Names& additionalModelNames, const std::exception_ptr& firstFailure,
                                    const std::function<void()>& check) {
    Names diagnosed = ModelNames::getRequiredModelNames(repo, variantView(variant));
    diagnosed.insert(additionalModelNames.begin(), additionalModelNames.end());
    replaceWithFreshCopyImpl(repo, directory, variant, additionalModelNames, DownloadConfig::defaultConfig(), {},
                             firstFailure, check, false, diagnosed);
}

void ModelHub::replaceWithFreshCopyImpl(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                                        const Names& additionalModelNames, const DownloadConfig& config,
                                        const ProgressHandler& progressHandler, const std::exception_ptr& firstFailure,
                                        const std::function<void()>& check, bool lockHeld, const Names& diagnosed) {
    const fs::path repoFolder = directory / std::string(folderName(repo));
    const fs::path staging = stagingDirectory(directory);
    const fs::path staged = staging / std::string(folderName(repo));
    const fs::path aside = asideFolder(repoFolder);
    const std::string firstText = RetryPolicy::describe(firstFailure);
    const auto failed = [&](const std::string& what, const std::exception_ptr& error) {
        if (RetryPolicy::isCancellation(error)) std::rethrow_exception(error);
        throw CacheRecoveryError(firstText + "; " + what + ": " + RetryPolicy::describe(error));
    };
    // The old folder is kept whole until the new copy has passed the check.
    bool hadOld = false;
    {
        std::optional<RepositoryLock> lock;
        if (!lockHeld) lock.emplace(repoFolder);
        downloadLogger().info("Fetching a new copy of " + std::string(folderName(repo)) + " beside the cache\u2026");
        removeStaged(staging, repo);
        try {
            downloadLocked(repo, staging, variant, additionalModelNames, config, progressHandler, std::nullopt);
        } catch (...) {
            const auto error = std::current_exception();
            removeStaged(staging, repo);
            failed("fetching a new copy failed", error);
        }
        try {
            std::error_code ec;
            fs::remove_all(aside, ec);
            hadOld = itemExists(repoFolder);
            if (hadOld) moveFolder(repoFolder, aside);
            try {
                moveFolder(staged, repoFolder);
            } catch (...) {
                if (hadOld) moveFolder(aside, repoFolder);
                throw;
            }
        } catch (...) {
            const auto error = std::current_exception();
            removeStaged(staging, repo);
            failed("the new copy could not take the cache's place", error);
        }
        removeStaged(staging, repo);
    }
    try {
        checkingFreshCopy = true;
        check();
        checkingFreshCopy = false;
    } catch (...) {
        checkingFreshCopy = false;
        const auto second = std::current_exception();
        {
            std::optional<RepositoryLock> lock;
            if (!lockHeld) lock.emplace(repoFolder);
            if (hadOld) {
                std::error_code ec;
                fs::remove_all(repoFolder, ec);
                fs::rename(aside, repoFolder, ec);
                if (ec)
                    downloadLogger().warning("The cached files could not be put back from " + aside.string() + ": " +
                                             ec.message());
            }
        }
        if (!RetryPolicy::isCancellation(second)) logLoadFailureSizeDiagnosis(repo, directory, diagnosed);
        failed("the copy fetched again fails too", second);
    }
    std::error_code ec;
    fs::remove_all(aside, ec);
    downloadLogger().info("Replaced the cache of " + std::string(folderName(repo)) + " with the new copy");
}

ModelHub::LoadedModels ModelHub::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                const fs::path& directory,
                                                platform::coreml::MLComputeUnits computeUnits,
                                                const std::optional<std::string>& variant, const DownloadConfig& config,
                                                const ProgressHandler& progressHandler) {
    logHostOnce();
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw f::fileSystemError(ec.value(), directory.string(), "Creating the models folder");

    const std::string folder(folderName(repo));
    const fs::path repoFolder = directory / folder;
    const std::string rev = revisionFor(repo);
    const Names required = ModelNames::getRequiredModelNames(repo, variantView(variant));
    Names extra;
    for (const auto& name : modelNames)
        if (!required.count(name)) extra.insert(name);
    Names wanted = required;
    wanted.insert(extra.begin(), extra.end());

    bool needsDownload = false;
    if (ModelCache::isCurrent(repoFolder, rev)) {
        const auto missing = ModelCache::missingModels(repoFolder, wanted);
        if (missing.empty()) {
            downloadLogger().info("Found " + folder + " locally, no download needed");
            report(progressHandler, 0.5, DownloadPhase::downloading(0, 0));
        } else if (offlineMode()) {
            downloadLogger().error("Offline mode: required models missing at " + repoFolder.string() + ": " +
                                   listText(missing));
            throw DownloadError::modelMissing(folder, missing);
        } else {
            needsDownload = true;
        }
    } else {
        if (offlineMode()) {
            const std::vector<std::string> all(wanted.begin(), wanted.end());
            downloadLogger().error("Offline mode: required models missing at " + repoFolder.string() + ": " +
                                   listText(all));
            throw DownloadError::modelMissing(folder, all);
        }
        needsDownload = true;
    }
    if (needsDownload) {
        downloadLogger().info("Models not found in cache at " + repoFolder.string());
        downloadLocked(repo, directory, variant, extra, config, progressHandler, std::nullopt);
    }

    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    LoadedModels models;
    const auto n = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        const std::string& name = modelNames[i];
        const fs::path location = repoFolder / name;
        ModelCache::validateCompiledModelLayout(location, name);
        report(progressHandler, 0.5 + (static_cast<double>(i) / 2.0) / n, DownloadPhase::compiling(name));
        const auto start = std::chrono::steady_clock::now();
        auto model = MLModel::load(location, configuration);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f", ms);
        downloadLogger().info("Compiled model " + name + " in " + took + " ms :: " + SystemInfo::summary());
        models[name] = std::move(model);
    }
    report(progressHandler, 1.0, DownloadPhase::compiling(""));
    return models;
}

void ModelHub::loadWithRecoveryImpl(Repo repo, const fs::path& directory, const Names& requiredFiles,
                                    const std::optional<std::string>& variant, const DownloadConfig& config,
                                    const ProgressHandler& progressHandler, const std::function<void()>& load) {
    logHostOnce();
    const std::string folder(folderName(repo));
    const fs::path repoFolder = directory / folder;
    RepositoryLock lock(repoFolder);
    const std::string rev = revisionFor(repo);
    const Names catalogue = ModelNames::getRequiredModelNames(repo, variantView(variant));
    Names extra;
    for (const auto& name : requiredFiles)
        if (!catalogue.count(name)) extra.insert(name);

    auto ensureCacheComplete = [&] {
        const std::vector<std::string> names =
            ModelCache::isCurrent(repoFolder, rev)
                ? ModelCache::incompleteFiles(repoFolder, requiredFiles)
                : std::vector<std::string>(requiredFiles.begin(), requiredFiles.end());
        if (names.empty()) {
            downloadLogger().info("Found " + folder + " locally, no download needed");
            return;
        }
        if (offlineMode()) {
            downloadLogger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() +
                                   ": " + listText(names));
            throw DownloadError::modelMissing(folder, names);
        }
        downloadLogger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " +
                              listText(names));
        downloadLocked(repo, directory, variant, extra, config, progressHandler, std::nullopt);
    };

    ensureCacheComplete();
    std::exception_ptr first;
    try {
        load();
        return;
    } catch (...) {
        first = std::current_exception();
        if (checkingFreshCopy || keepCacheAfter(first)) throw;
    }
    replaceWithFreshCopyImpl(
        repo, directory, variant, extra, config, progressHandler, first,
        [&] {
            ensureCacheComplete();
            load();
        },
        true, requiredFiles);
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const Names& requiredFiles) {
    if (offlineMode()) return;
    const std::string folder(folderName(repo));
    const fs::path repoFolder = directory / folder;
    const std::string rev = revisionFor(repo);
    std::optional<std::string> sub;
    if (auto s = subPath(repo)) sub = std::string(*s);
    std::vector<std::string> prefixes;
    for (const auto& name : requiredFiles) prefixes.push_back(sub ? *sub + "/" + name : name);
    auto include = [&](const std::string& p, bool isDirectory) {
        for (const auto& prefix : prefixes) {
            if (p == prefix || p.rfind(prefix + "/", 0) == 0) return true;
            if (isDirectory && prefix.rfind(p + "/", 0) == 0) return true;
        }
        return false;
    };
    std::vector<RemoteFile> listed;
    try {
        listed = HFTreeLister::listTree(std::string(remotePath(repo)), rev, sub.value_or(""), include,
                                        HFTreeLister::fetch(HFClient::session()));
    } catch (...) {
        downloadLogger().warning("Load-failure size diagnosis unavailable: " +
                                 RetryPolicy::describe(std::current_exception()));
        return;
    }
    const auto undersized = ModelCache::undersizedFiles(listed, repoFolder, sub);
    if (!undersized.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < undersized.size(); ++i) joined += (i ? ", " : "") + undersized[i];
        downloadLogger().error(
            "Load still failing and " + std::to_string(undersized.size()) + " " + folder +
            " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; clear "
            "it (ModelHub.clearCache) and re-download: " +
            joined);
    } else {
        downloadLogger().error(
            "Load still failing but all " + std::to_string(listed.size()) + " required " + folder +
            " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
            "cannot fix this. The model likely cannot run on this hardware/OS; try a different precision or "
            "variant.");
    }
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    const fs::path folder = directory / std::string(folderName(repo));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) throw f::fileSystemError(ENOENT, folder.string(), "Removing");
    fs::remove_all(folder, ec);
    if (ec) throw f::fileSystemError(ec.value(), folder.string(), "Removing");
}

void ModelHub::clearAllCaches() {
    std::error_code ec;
    fs::remove_all(MLModelConfigurationUtils::applicationSupportDirectory() / "Vocalith" / "Models", ec);
    if (const char* home = std::getenv("HOME"); home && *home)
        fs::remove_all(fs::path(home) / ".cache" / "vocalith", ec);
    downloadLogger().info("All model caches cleared");
}

}  // namespace vocalith
