#pragma once
// Failures of model acquisition, with the texts users see.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/NSError.hpp"

namespace vocalith {

class DownloadError : public std::runtime_error {
public:
    enum class Case {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path,
                                        std::shared_ptr<const platform::foundation::NSError> underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    // Without `retryFollows` the text says the transfer was given up, not that it will be tried again.
    static DownloadError stalled(std::string path, double window, bool retryFollows = true);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Case kind() const { return case_; }
    std::string errorDescription() const { return what(); }

    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    const std::string& snippet() const { return detail_; }
    const std::string& reason() const { return detail_; }
    const std::string& operation() const { return detail_; }
    const std::string& repo() const { return path_; }
    double window() const { return window_; }
    const std::vector<std::string>& missing() const { return missing_; }
    const std::shared_ptr<const platform::foundation::NSError>& underlying() const { return underlying_; }

private:
    DownloadError(Case c, std::string description);

    Case case_;
    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::string detail_;
    double window_ = 0;
    std::vector<std::string> missing_;
    std::shared_ptr<const platform::foundation::NSError> underlying_;
};

}  // namespace vocalith
