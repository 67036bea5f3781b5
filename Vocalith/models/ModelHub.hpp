#pragma once
// The package's entry to the model hub: bringing a repository (or one of its folders) into the
// model cache, the offline switch, small fetches, and loading models with one purge-and-download
// recovery.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/URL.hpp"
#include "foundation/URLResponse.hpp"
#include "foundation/URLSession.hpp"
#include "models/DownloadConfig.hpp"
#include "models/DownloadProgress.hpp"
#include "models/ModelNames.hpp"
#include "models/Repo.hpp"

namespace platform::coreml {
class MLModel;
enum class MLComputeUnits : int;
}  // namespace platform::coreml

namespace vocalith {

class ModelHub {
public:
    using Names = ModelNames::NameSet;
    using SessionConfiguration = std::optional<platform::foundation::URLSessionConfiguration>;
    using SkipDecision = std::function<bool(const std::string& path)>;
    using LoadedModels = std::map<std::string, std::shared_ptr<platform::coreml::MLModel>>;

    static bool offlineMode();
    static void setOfflineMode(bool on);
    static platform::foundation::URLSession& session();

    // The repository's files (for its variant, plus further names) into
    // `directory`/folderName, one file after another; progress fills 0 to 0.5.
    static void download(Repo repo, const std::filesystem::path& directory,
                         const std::optional<std::string>& variant = std::nullopt,
                         const Names& additionalModelNames = {},
                         const DownloadConfig& config = DownloadConfig::defaultConfig(),
                         const ProgressHandler& progressHandler = {}, const SessionConfiguration& configuration = {});

    // One folder of the repository into `repoDirectory` (the repository's cache folder), files
    // transferred concurrently; progress fills 0 to 1.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory,
                                     const std::filesystem::path& repoDirectory,
                                     const DownloadConfig& config = DownloadConfig::defaultConfig(),
                                     const ProgressHandler& progressHandler = {}, const SkipDecision& shouldSkip = {},
                                     const SessionConfiguration& configuration = {});

    static std::vector<std::uint8_t> fetchFile(const platform::foundation::URL& url, const std::string& description,
                                               int maxAttempts, double minBackoff);
    static std::pair<std::vector<std::uint8_t>, platform::foundation::URLResponse> fetchWithAuth(
        const platform::foundation::URL& url);

    static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory,
                                   platform::coreml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant = std::nullopt,
                                   const DownloadConfig& config = DownloadConfig::defaultConfig(),
                                   const ProgressHandler& progressHandler = {});

    template <typename T>
    static T loadWithRecovery(Repo repo, const std::filesystem::path& directory, const Names& requiredFiles,
                              const std::optional<std::string>& variant, const DownloadConfig& config,
                              const ProgressHandler& progressHandler, const std::function<T()>& load) {
        if constexpr (std::is_void_v<T>) {
            loadWithRecoveryImpl(repo, directory, requiredFiles, variant, config, progressHandler, load);
        } else {
            std::optional<T> value;
            loadWithRecoveryImpl(repo, directory, requiredFiles, variant, config, progressHandler,
                                 [&] { value.emplace(load()); });
            return std::move(*value);
        }
    }

    // Whether deleting the cached files and loading again can help after `error`: not after a
    // cancellation, in offline mode, after a transient network error, or after a failure the
    // cached files do not explain (a missing model on the hub, a full disk).
    static bool cacheMayBeAtFault(const std::exception_ptr& error);

    // After `firstFailure` of a load from the repository's cache folder, which the cached files can
    // explain: fetches a whole new copy beside the folder, puts it in the folder's place and runs
    // `check` on it (the load again). The old files come back unless the new copy passes; a fetch
    // or check that fails throws CacheRecoveryError naming the first failure and its own. Takes
    // the repository's lock for the fetch and each move, not for `check`; a load the check runs
    // does not recover again.
    static void replaceWithFreshCopy(Repo repo, const std::filesystem::path& directory,
                                     const std::optional<std::string>& variant, const Names& additionalModelNames,
                                     const std::exception_ptr& firstFailure, const std::function<void()>& check);

    static void clearCache(Repo repo, const std::filesystem::path& directory);
    static void clearAllCaches();

    // The include decision of a repository listing.
    static std::function<bool(const std::string&, bool)> repoIncludeRule(const std::optional<std::string>& subPath,
                                                                         const std::vector<std::string>& patterns);

private:
    // The repository's pinned revision, as the registry maps it.
    static std::string revisionFor(Repo repo);
    static void report(const ProgressHandler& handler, double fraction, DownloadPhase phase);
    static void downloadLocked(Repo repo, const std::filesystem::path& directory,
                               const std::optional<std::string>& variant, const Names& additionalModelNames,
                               const DownloadConfig& config, const ProgressHandler& progressHandler,
                               const SessionConfiguration& configuration);
    static LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                       const std::filesystem::path& directory,
                                       platform::coreml::MLComputeUnits computeUnits,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       const ProgressHandler& progressHandler);
    static void loadWithRecoveryImpl(Repo repo, const std::filesystem::path& directory, const Names& requiredFiles,
                                     const std::optional<std::string>& variant, const DownloadConfig& config,
                                     const ProgressHandler& progressHandler, const std::function<void()>& load);
    static void replaceWithFreshCopyImpl(Repo repo, const std::filesystem::path& directory,
                                         const std::optional<std::string>& variant, const Names& additionalModelNames,
                                         const DownloadConfig& config, const ProgressHandler& progressHandler,
                                         const std::exception_ptr& firstFailure, const std::function<void()>& check,
                                         bool lockHeld, const Names& diagnosed);
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const Names& requiredFiles);
};

}  // namespace vocalith
