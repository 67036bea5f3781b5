#pragma once
// Single files from the model hub: resumable transfers into a partial file beside the
// destination, checked and moved into place; small files fetched into memory. Both retry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/URL.hpp"
#include "foundation/URLRequest.hpp"
#include "foundation/URLResponse.hpp"
#include "foundation/URLSession.hpp"
#include "models/DownloadConfig.hpp"
#include "models/DownloadProgress.hpp"
#include "models/HFClient.hpp"

namespace vocalith {

class CacheFolder;

class FileDownloader {
public:
    enum class Outcome { alreadyPresent, createdEmpty, downloaded };

    using SessionConfiguration = std::optional<platform::foundation::URLSessionConfiguration>;

    static constexpr int fileAttempts = 4;
    static constexpr double firstBackoff = 1.0;

    static Outcome ensure(const RemoteFile& file, const std::string& repoPath, const std::filesystem::path& destination,
                          const std::string& revision, bool recoveringBlockedPaths, const DownloadConfig& config,
                          const SessionConfiguration& configuration, const ByteCallback& onBytes);
    // The same for the file at `localPath` below `root`: its folders are reached from the checked
    // root without following links, and the partial file, its validator and the destination are
    // made in the descriptor of their folder. A folder on the way that is replaced while the file
    // is on its way fails the download, which then is not stored.
    static Outcome ensureIn(const RemoteFile& file, const std::string& repoPath, const CacheFolder& root,
                            const std::string& localPath, const std::string& revision, bool recoveringBlockedPaths,
                            const DownloadConfig& config, const SessionConfiguration& configuration,
                            const ByteCallback& onBytes);

    // Each attempt under the stall watchdog and deadline of `limits` (HFClient::dataWithin).
    static std::vector<std::uint8_t> fetchData(const platform::foundation::URL& url, const std::string& description,
                                               int maxAttempts, double minBackoff,
                                               const SessionConfiguration& configuration,
                                               const RequestLimits& limits = RequestLimits::answer());

    // One transfer into the partial file (appending from `resumeOffset` on a 206 answer). Returns
    // the response whatever its status; throws stalls, file errors and transport errors. With
    // `maxBytes` of 1 or more (the listed size), an answer that would make the file larger ends the
    // transfer before its bytes are written, as DownloadError invalidArtifact. A transfer that
    // outlasts `deadline` seconds ends with the session's timed-out error.
    static platform::foundation::URLResponse streamDownload(
        const platform::foundation::URLRequest& request, const std::filesystem::path& partialFile,
        std::int64_t resumeOffset, const std::string& path, std::int64_t minStallBytes, double stallWindow,
        const SessionConfiguration& configuration, const ByteCallback& onProgress,
        const std::function<void(const platform::foundation::URLResponse&)>& onResponse, std::int64_t maxBytes = -1,
        double deadline = RequestLimits::fileTransferDeadline, bool retryFollows = false);
    // streamDownload into `name` in the folder open at `folder`; `shown` names the file in errors.
    static platform::foundation::URLResponse streamDownloadAt(
        const platform::foundation::URLRequest& request, int folder, const std::string& name,
        const std::filesystem::path& shown, std::int64_t resumeOffset, const std::string& path,
        std::int64_t minStallBytes, double stallWindow, const SessionConfiguration& configuration,
        const ByteCallback& onProgress, const std::function<void(const platform::foundation::URLResponse&)>& onResponse,
        std::int64_t maxBytes, double deadline, bool retryFollows, std::optional<std::string>* writtenDigest = nullptr);

    // The partial and validator files of a destination. Their names fit NAME_MAX whatever the
    // destination's (with room for the temporary name of a validator being replaced): a name too
    // long for ".partial.etag" keeps its beginning and takes a digest of the whole in place of
    // the rest, so each run finds the same partial file again.
    static std::filesystem::path partialFileFor(const std::filesystem::path& destination);
    static std::filesystem::path validatorFileFor(const std::filesystem::path& partialFile);
    static std::string partialNameFor(const std::string& name);

    static std::optional<std::string> resumeValidator(const platform::foundation::URLResponse& response);

private:
    // Where a download's partial and validator files are: names in an open folder, and the
    // partial file's whole path for messages.
    struct Place {
        int folder;
        std::string partial;
        std::string validator;
        std::filesystem::path shown;
    };

    static void download(const platform::foundation::URLRequest& request, const std::string& path,
                         std::int64_t expectedSize, const Place& place, const ByteCallback& onProgress, int maxAttempts,
                         double minBackoff, const DownloadConfig& config, const SessionConfiguration& configuration);
    static void attempt(const platform::foundation::URLRequest& prepared, const std::string& path,
                        std::int64_t expectedSize, const Place& place, const ByteCallback& onProgress,
                        int attemptNumber, bool retryFollows, const DownloadConfig& config,
                        const SessionConfiguration& configuration);
    static void validateDownloadedArtifact(const Place& place,
                                           const std::optional<platform::foundation::URLResponse>& response,
                                           const std::string& path, std::int64_t expectedSize);
    static std::int64_t fileSize(const Place& place);
    static void clearPartialDownload(const Place& place);
};

}  // namespace vocalith
