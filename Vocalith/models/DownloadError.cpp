#include "models/DownloadError.hpp"

#include <cmath>
#include <utility>

#include "tavro/LogText.hpp"

namespace vocalith {

// The description reaches logs and replies: an address in it (an operation, a server's page, a
// transport error) loses its credentials, a server's page loses what it quotes of the request's
// secrets, and a name from outside shows whole, its controls (a NUL too) as visible escapes.
DownloadError::DownloadError(Case c, std::string description)
    : std::runtime_error(tavro::logSafe(description)), case_(c) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError e(Case::rateLimited, "Hugging Face rate limit encountered: " + message);
    e.statusCode_ = statusCode;
    e.message_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path,
                                            std::shared_ptr<const platform::foundation::NSError> underlying) {
    const std::string text = underlying ? underlying->localizedDescription() : std::string("unknown error");
    DownloadError e(Case::downloadFailed, "Failed to download " + path + ": " + text);
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Case::modelNotFound, "Model file not found: " + path);
    e.path_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError e(Case::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                 " (rate limit or server issue): " + snippet);
    e.path_ = std::move(path);
    e.detail_ = std::move(snippet);
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Case::invalidArtifact,
                    "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    e.path_ = std::move(path);
    e.detail_ = std::move(reason);
    return e;
}

DownloadError DownloadError::stalled(std::string path, double window, bool retryFollows) {
    const double whole = std::trunc(window);
    const std::string seconds = std::isfinite(whole) ? std::to_string(static_cast<long long>(whole)) : "0";
    DownloadError e(Case::stalled, "Download of " + path + " stalled (no meaningful progress for " + seconds +
                                       (retryFollows ? "s); cancelled for retry." : "s); cancelled."));
    e.path_ = std::move(path);
    e.window_ = window;
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Case::networkDisabled, "Vocalith offline mode: " + operation + " blocked");
    e.detail_ = std::move(operation);
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i) names += ", ";
        names += missing[i];
    }
    DownloadError e(Case::modelMissing, "Vocalith offline mode: required models missing for " + repo + ": " + names);
    e.path_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Case::invalidResponse, "Received an invalid response from Hugging Face.");
}

}  // namespace vocalith
