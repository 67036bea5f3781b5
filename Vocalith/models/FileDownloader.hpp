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

class FileDownloader {
public:
    enum class Outcome { alreadyPresent, createdEmpty, downloaded };

    using SessionConfiguration = std::optional<platform::foundation::URLSessionConfiguration>;

    static constexpr int fileAttempts = 4;
    static constexpr double firstBackoff = 1.0;

    static Outcome ensure(const RemoteFile& file, const std::string& repoPath, const std::filesystem::path& destination,
                          const std::string& revision, bool recoveringBlockedPaths, const DownloadConfig& config,
                          const SessionConfiguration& configuration, const ByteCallback& onBytes);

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

    // The partial and validator files of a destination.
    static std::filesystem::path partialFileFor(const std::filesystem::path& destination);
    static std::filesystem::path validatorFileFor(const std::filesystem::path& partialFile);

    static std::optional<std::string> resumeValidator(const platform::foundation::URLResponse& response);

private:
    static std::filesystem::path download(const platform::foundation::URLRequest& request, const std::string& path,
                                          std::int64_t expectedSize, std::optional<std::filesystem::path> partialFileURL,
                                          const ByteCallback& onProgress, int maxAttempts, double minBackoff,
                                          const DownloadConfig& config, const SessionConfiguration& configuration);
    static std::filesystem::path attempt(const platform::foundation::URLRequest& prepared, const std::string& path,
                                         std::int64_t expectedSize, const std::filesystem::path& partial,
                                         const ByteCallback& onProgress, int attemptNumber, bool retryFollows,
                                         const DownloadConfig& config, const SessionConfiguration& configuration);
    static void validateDownloadedArtifact(const std::filesystem::path& file,
                                           const std::optional<platform::foundation::URLResponse>& response,
                                           const std::string& path, std::int64_t expectedSize);
    static std::int64_t fileSize(const std::filesystem::path& file);
    static void clearPartialDownload(const std::filesystem::path& partialFile);
};

}  // namespace vocalith
