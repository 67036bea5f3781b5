#include "models/FileDownloader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "models/ContentHash.hpp"
#include "models/DownloadError.hpp"
#include "models/DownloadLog.hpp"
#include "models/HFTreeLister.hpp"
#include "models/ItemExists.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelRegistry.hpp"
#include "models/RetryPolicy.hpp"
#include "models/StreamingDownloadDelegate.hpp"
#include "models/TextUtils.hpp"
#include "models/WatchedTransfer.hpp"
#include "runtime/UUID.hpp"
#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;

namespace {

void removeIgnoringErrors(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Replaces the file in one step: written beside it, then renamed over it (never through a link).
bool writeAtomically(const fs::path& target, const std::string& content) {
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    return !tavro::writeFileAtomically(target.string(), std::span(&part, 1), 0644);
}

// The validator kept beside a partial download; nothing when it is not a readable regular file of
// the user's own, or not UTF-8.
std::optional<std::string> readText(const fs::path& p) {
    std::string s;
    try {
        s = tavro::readInputFile(p, tavro::input_kind::downloadValidator);
    } catch (const tavro::InputFileError&) {
        return std::nullopt;
    }
    if (!text::isValidUTF8(s)) return std::nullopt;
    return s;
}

// An attempt's failure with a server hint attached, when the server gave one.
[[noreturn]] void throwRateLimited(const f::URLResponse& response, const std::function<std::string()>& context) {
    try {
        HFClient::checkRateLimit(response, context);
    } catch (const DownloadError& e) {
        if (auto wait = HFClient::retryAfter(response))
            throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(e), *wait);
        throw;
    }
    throw DownloadError::invalidResponse();  // not reached: callers check the status first
}

bool isRateLimitStatus(int status) { return status == 429 || status == 503; }


}  // namespace

fs::path FileDownloader::partialFileFor(const fs::path& destination) { return destination.string() + ".partial"; }
fs::path FileDownloader::validatorFileFor(const fs::path& partialFile) { return partialFile.string() + ".etag"; }

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& repoPath,
                                               const fs::path& destination, const std::string& revision,
                                               bool recoveringBlockedPaths, const DownloadConfig& config,
                                               const SessionConfiguration& configuration, const ByteCallback& onBytes) {
    if (!HFTreeLister::isSafeRelativePath(file.path))
        throw DownloadError::invalidArtifact(file.path, "unsafe path in repository listing");
    if (itemExists(destination)) return Outcome::alreadyPresent;

    const fs::path parent = destination.parent_path();
    if (recoveringBlockedPaths) {
        ModelCache::createDirectoryRobustly(parent);
    } else {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw f::fileSystemError(ec.value(), parent.string(), "Creating the folder");
    }
    if (file.size == 0) {
        // Created only where nothing is, not through a link that appeared since the check above.
        const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        return Outcome::createdEmpty;
    }
    const f::URL url = ModelRegistry::resolveModel(repoPath, f::percentEncodePath(file.path), revision);
    f::URLRequest request(url.absoluteString(), f::CachePolicy::useProtocolCachePolicy, config.timeout);
    HFClient::authorize(request);
    const fs::path complete = download(request, file.path, file.size, partialFileFor(destination), onBytes, fileAttempts,
                                       firstBackoff, config, configuration);
    if (itemExists(destination)) removeIgnoringErrors(destination);
    std::error_code ec;
    fs::rename(complete, destination, ec);
    if (ec) throw f::fileSystemError(ec.value(), destination.string(), "Moving the download into place");
    return Outcome::downloaded;
}

fs::path FileDownloader::download(const f::URLRequest& request, const std::string& path, std::int64_t expectedSize,
                                  std::optional<fs::path> partialFileURL, const ByteCallback& onProgress,
                                  int maxAttempts, double minBackoff, const DownloadConfig& config,
                                  const SessionConfiguration& configuration) {
    const fs::path partial = partialFileURL ? *partialFileURL : fs::temp_directory_path() / (UUID::random().uuidString() + ".partial");
    return RetryPolicy::withRetry(path, maxAttempts, minBackoff, downloadLogger(), [&](int n) {
        return attempt(request, path, expectedSize, partial, onProgress, n, n < maxAttempts, config, configuration);
    });
}

fs::path FileDownloader::attempt(const f::URLRequest& prepared, const std::string& path, std::int64_t expectedSize,
                                 const fs::path& partial, const ByteCallback& onProgress, int attemptNumber,
                                 bool retryFollows, const DownloadConfig& config, const SessionConfiguration& configuration) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
    f::URLRequest request = prepared;  // headers of an earlier attempt never carry over
    const fs::path validatorFile = validatorFileFor(partial);
    // Only a file of ours is resumed or written: a link at either place goes, unfollowed.
    std::error_code linkCheck;
    if (fs::is_symlink(partial, linkCheck) || fs::is_symlink(validatorFile, linkCheck)) clearPartialDownload(partial);
    const std::int64_t size = fileSize(partial);
    std::int64_t offset = 0;

    const auto validatorText = readText(validatorFile);
    if (!validatorText) {
        if (size > 0) clearPartialDownload(partial);
    } else {
        const std::string validator(tavro::trimmedAscii(*validatorText));
        if (size <= 0) {
            // nothing on disk to resume
        } else if (validator.empty()) {
            clearPartialDownload(partial);
        } else if (expectedSize < 1 || size < expectedSize) {
            request.setValue("bytes=" + std::to_string(size) + "-", "Range");
            request.setValue(validator, "If-Range");
            downloadLogger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                          std::to_string(attemptNumber) + ")");
            offset = size;
        } else {
            try {
                validateDownloadedArtifact(partial, std::nullopt, path, expectedSize);
                // The validator is the answer's ETag: when it states a hash, the bytes must have it.
                if (const auto hash = ContentHash::fromETag(validator); hash && !hash->matches(partial))
                    throw DownloadError::invalidArtifact(path, "content does not match " + hash->describe());
                removeIgnoringErrors(validatorFile);
                return partial;
            } catch (const DownloadError&) {
                clearPartialDownload(partial);
            }
        }
    }

    f::URLResponse response;
    try {
        response = streamDownload(request, partial, offset, path, config.minStallBytes, config.stallWindow,
                                  configuration, onProgress, [&](const f::URLResponse& r) {
                                      if (r.statusCode == 206) return;
                                      if (r.statusCode < 200 || r.statusCode > 299) return;
                                      if (auto v = resumeValidator(r))
                                          writeAtomically(validatorFile, *v);
                                      else
                                          removeIgnoringErrors(validatorFile);
                                  }, expectedSize, RequestLimits::fileTransfer(config).deadline, retryFollows);
    } catch (const DownloadError& e) {
        // A resumed answer for other bytes than ours, or more bytes than listed: what is on disk
        // cannot be continued. A stall keeps it for the next attempt.
        if (e.kind() == DownloadError::Case::invalidArtifact) clearPartialDownload(partial);
        throw;
    }

    if (isRateLimitStatus(response.statusCode))
        throwRateLimited(response, [&] { return "downloading " + path; });
    if (response.statusCode == 416) {
        clearPartialDownload(partial);
        throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (response.statusCode < 200 || response.statusCode > 299)
        throw DownloadError::downloadFailed(path, HFClient::statusError(request, response));
    try {
        validateDownloadedArtifact(partial, response, path, expectedSize);
        HFClient::checkStatedHash(response, partial, path);
    } catch (const DownloadError&) {
        clearPartialDownload(partial);
        throw;
    }
    removeIgnoringErrors(validatorFile);
    return partial;
}

f::URLResponse FileDownloader::streamDownload(const f::URLRequest& request, const fs::path& partialFile,
                                              std::int64_t resumeOffset, const std::string& path,
                                              std::int64_t minStallBytes, double stallWindow,
                                              const SessionConfiguration& configuration, const ByteCallback& onProgress,
                                              const std::function<void(const f::URLResponse&)>& onResponse,
                                              std::int64_t maxBytes, double deadline, bool retryFollows) {
    auto delegate = std::make_shared<StreamingDownloadDelegate>(partialFile, resumeOffset, path, minStallBytes,
                                                                stallWindow, onProgress, onResponse, maxBytes, retryFollows);
    try {
        return runWatched<StreamingDownloadDelegate, f::URLResponse>(HFClient::hubConfiguration(configuration), deadline,
                                                                     delegate, request);
    } catch (const f::NSError& e) {
        throw HFClient::namedTimeout(e, request, path);
    }
}

std::vector<std::uint8_t> FileDownloader::fetchData(const f::URL& url, const std::string& description, int maxAttempts,
                                                    double minBackoff, const SessionConfiguration& configuration,
                                                    const RequestLimits& limits) {
    f::URLRequest request(url.absoluteString(), f::CachePolicy::useProtocolCachePolicy, 1800);
    HFClient::authorize(request);
    std::optional<f::URLSession> own;
    if (configuration) own.emplace(HFClient::hubConfiguration(configuration));
    f::URLSession& session = own ? *own : HFClient::session();
    auto body = RetryPolicy::withRetry(description, maxAttempts, minBackoff, downloadLogger(), [&](int n) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
        RequestLimits attemptLimits = limits;
        attemptLimits.retryFollows = n < maxAttempts;
        std::vector<std::uint8_t> data;
        f::URLResponse response;
        try {
            std::tie(data, response) =
                HFClient::dataWithin(session, request, description, HFClient::maxAnswerBytes, attemptLimits);
        } catch (const f::NSError& e) {
            throw HFClient::namedTimeout(e, request, description);
        }
        if (!response.isHTTP) throw DownloadError::invalidResponse();
        if (isRateLimitStatus(response.statusCode))
            throwRateLimited(response, [&] { return "fetching " + description; });
        if (response.statusCode < 200 || response.statusCode > 299)
            throw DownloadError::downloadFailed(description, HFClient::statusError(request, response));
        if (auto type = response.value("Content-Type")) {
            const std::string lower = text::lowercasedASCII(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
        }
        if (data.empty()) throw DownloadError::invalidArtifact(description, "empty file");
        if (HFClient::looksLikeHTML(data))
            throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        HFClient::checkStatedHash(response, data, description);
        return std::move(data);
    });
    if (own) own->finishTasksAndInvalidate();
    return body;
}

void FileDownloader::validateDownloadedArtifact(const fs::path& file, const std::optional<f::URLResponse>& response,
                                                const std::string& path, std::int64_t expectedSize) {
    if (response) {
        if (auto type = response->value("Content-Type")) {
            const std::string lower = text::lowercasedASCII(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
        }
    }
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    try {
        const auto in = tavro::openInputFile(file, tavro::input_kind::model);
        std::vector<std::uint8_t> head(512);
        ssize_t n;
        do n = ::pread(in.fd(), head.data(), head.size(), 0);
        while (n < 0 && errno == EINTR);
        head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (HFClient::looksLikeHTML(head))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    } catch (const tavro::InputFileError& e) {
        throw DownloadError::invalidArtifact(path, e.detail());
    }
    if (expectedSize >= 1 && static_cast<std::uintmax_t>(expectedSize) != size)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

std::optional<std::string> FileDownloader::resumeValidator(const f::URLResponse& response) {
    if (auto etag = response.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    if (auto modified = response.value("Last-Modified")) return modified;
    return std::nullopt;
}

std::int64_t FileDownloader::fileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

void FileDownloader::clearPartialDownload(const fs::path& partialFile) {
    // A link goes (what it points at stays); another user's file is not ours to remove, and the
    // download that wants its place then fails naming it.
    for (const fs::path& p : {partialFile, validatorFileFor(partialFile)}) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !tavro::ownFileProblem(st))) removeIgnoringErrors(p);
    }
}

}  // namespace vocalith
