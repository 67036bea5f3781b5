#include "models/FileDownloader.hpp"

#include <cerrno>
#include <climits>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "models/CacheFolder.hpp"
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
#include "tavro/Digest.hpp"
#include "tavro/LogText.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kValidatorSuffix = ".etag";
// A validator is replaced through a temporary name of seven more bytes beside it.
constexpr std::size_t kTemporarySuffix = 7;
constexpr std::size_t kMaxStem = NAME_MAX - kPartialSuffix.size() - kValidatorSuffix.size() - kTemporarySuffix;

bool isOwnRegularOrLink(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISLNK(st.st_mode) || !tavro::ownFileProblem(st));
}

bool isLinkAt(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

void removeAt(int folder, const std::string& name) { ::unlinkat(folder, name.c_str(), 0); }

// Replaced in one step: written under a new name beside it, then renamed over it, never through a
// link. A failure leaves the old validator (or none) and nothing else.
void writeValidatorAt(int folder, const std::string& name, const std::string& content) {
    const std::string temporary = name + "." + UUID::random().uuidString().substr(0, kTemporarySuffix - 1);
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool written = tavro::writeAll(fd, content);
    if (::close(fd) != 0 || !written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        ::unlinkat(folder, temporary.c_str(), 0);
}

// The validator kept beside a partial download; nothing when it is not a readable regular file of
// the user's own (never through a link, never waiting on a pipe), too large for one, or not UTF-8.
std::optional<std::string> readValidatorAt(int folder, const std::string& name) {
    const int fd = openForReadingAt(folder, name);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && !tavro::ownFileProblem(st) &&
        static_cast<std::uint64_t>(st.st_size) <= tavro::input_kind::downloadValidator.maxBytes) {
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == text.size() && text::isValidUTF8(text)) out = std::move(text);
    }
    ::close(fd);
    return out;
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

// The last component of a relative path, and the folders before it.
std::pair<std::string, std::string> splitLast(const std::string& localPath) {
    const auto slash = localPath.rfind('/');
    if (slash == std::string::npos) return {std::string(), localPath};
    return {localPath.substr(0, slash), localPath.substr(slash + 1)};
}

}  // namespace

std::string FileDownloader::partialNameFor(const std::string& name) {
    if (name.size() <= kMaxStem) return name + std::string(kPartialSuffix);
    // Room for "~" and 16 digits of the whole name's digest; cut where a UTF-8 character begins.
    std::size_t keep = kMaxStem - 17;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    tavro::Digest digest(tavro::DigestAlgorithm::sha256);
    digest.update(name);
    return name.substr(0, keep) + "~" + digest.finishHex().substr(0, 16) + std::string(kPartialSuffix);
}

fs::path FileDownloader::partialFileFor(const fs::path& destination) {
    return destination.parent_path() / partialNameFor(destination.filename().string());
}
fs::path FileDownloader::validatorFileFor(const fs::path& partialFile) {
    return partialFile.string() + std::string(kValidatorSuffix);
}

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& repoPath,
                                               const fs::path& destination, const std::string& revision,
                                               bool recoveringBlockedPaths, const DownloadConfig& config,
                                               const SessionConfiguration& configuration, const ByteCallback& onBytes) {
    if (!HFTreeLister::isSafeRelativePath(file.path))
        throw DownloadError::invalidArtifact(file.path, "unsafe path in repository listing");
    if (itemExists(destination)) return Outcome::alreadyPresent;
    const fs::path parent = destination.parent_path();
    if (recoveringBlockedPaths) ModelCache::createDirectoryRobustly(parent);
    const CacheFolder folder(parent);
    return ensureIn(file, repoPath, folder, destination.filename().string(), revision, recoveringBlockedPaths, config,
                    configuration, onBytes);
}

FileDownloader::Outcome FileDownloader::ensureIn(const RemoteFile& file, const std::string& repoPath,
                                                 const CacheFolder& root, const std::string& localPath,
                                                 const std::string& revision, bool recoveringBlockedPaths,
                                                 const DownloadConfig& config,
                                                 const SessionConfiguration& configuration,
                                                 const ByteCallback& onBytes) {
    if (!HFTreeLister::isSafeRelativePath(file.path) || !HFTreeLister::isSafeRelativePath(localPath))
        throw DownloadError::invalidArtifact(file.path, "unsafe path in repository listing");
    const auto [folderPart, name] = splitLast(localPath);
    const fs::path destination = root.path() / localPath;
    const FolderHandle folder = root.folderAt(folderPart, true, recoveringBlockedPaths);
    if (itemExistsAt(folder.fd(), name)) return Outcome::alreadyPresent;
    if (file.size == 0) {
        // Created only where nothing is, never through a link.
        const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        return Outcome::createdEmpty;
    }
    const f::URL url = ModelRegistry::resolveModel(repoPath, f::percentEncodePath(file.path), revision);
    f::URLRequest request(url.absoluteString(), f::CachePolicy::useProtocolCachePolicy, config.timeout);
    HFClient::authorize(request);
    const std::string partial = partialNameFor(name);
    const Place place{folder.fd(), partial, partial + std::string(kValidatorSuffix),
                      destination.parent_path() / partial};
    download(request, file.path, file.size, place, onBytes, fileAttempts, firstBackoff, config, configuration);
    // The folder held all along must still be the one at its place, or what was written there is
    // not in the cache at all: the download is not taken.
    if (!root.stillLeadsTo(folderPart, folder.fd())) {
        clearPartialDownload(place);
        throw f::cocoaFileError(f::CocoaErrorCode::fileWriteUnknown, destination.string(),
                                "The folder " + tavro::escapedForLog(destination.parent_path().string()) +
                                    " was replaced while " + tavro::escapedForLog(file.path) +
                                    " was on its way; the download is not stored");
    }
    if (itemExistsAt(folder.fd(), name)) ::unlinkat(folder.fd(), name.c_str(), 0);
    if (::renameat(folder.fd(), partial.c_str(), folder.fd(), name.c_str()) != 0)
        throw f::fileSystemError(errno, destination.string(), "Moving the download into place");
    return Outcome::downloaded;
}

void FileDownloader::download(const f::URLRequest& request, const std::string& path, std::int64_t expectedSize,
                              const Place& place, const ByteCallback& onProgress, int maxAttempts, double minBackoff,
                              const DownloadConfig& config, const SessionConfiguration& configuration) {
    RetryPolicy::withRetry(path, maxAttempts, minBackoff, downloadLogger(), [&](int n) {
        attempt(request, path, expectedSize, place, onProgress, n, n < maxAttempts, config, configuration);
        return true;
    });
}

void FileDownloader::attempt(const f::URLRequest& prepared, const std::string& path, std::int64_t expectedSize,
                             const Place& place, const ByteCallback& onProgress, int attemptNumber, bool retryFollows,
                             const DownloadConfig& config, const SessionConfiguration& configuration) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
    f::URLRequest request = prepared;  // headers of an earlier attempt never carry over
    // Only a file of ours is resumed or written: a link at either place goes, unfollowed.
    if (isLinkAt(place.folder, place.partial) || isLinkAt(place.folder, place.validator)) clearPartialDownload(place);
    const std::int64_t size = fileSize(place);
    std::int64_t offset = 0;

    const auto validatorText = readValidatorAt(place.folder, place.validator);
    if (!validatorText) {
        if (size > 0) clearPartialDownload(place);
    } else {
        const std::string validator(tavro::trimmedAscii(*validatorText));
        if (size <= 0) {
            // nothing on disk to resume
        } else if (validator.empty()) {
            clearPartialDownload(place);
        } else if (expectedSize < 1 || size < expectedSize) {
            request.setValue("bytes=" + std::to_string(size) + "-", "Range");
            request.setValue(validator, "If-Range");
            downloadLogger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                                  std::to_string(attemptNumber) + ")");
            offset = size;
        } else {
            try {
                validateDownloadedArtifact(place, std::nullopt, path, expectedSize);
                // The validator is the answer's ETag: when it states a hash, the bytes must have it.
                if (const auto hash = ContentHash::fromETag(validator);
                    hash && !hash->matchesAt(place.folder, place.partial))
                    throw DownloadError::invalidArtifact(path, "content does not match " + hash->describe());
                removeAt(place.folder, place.validator);
                return;
            } catch (const DownloadError&) {
                clearPartialDownload(place);
            }
        }
    }

    f::URLResponse response;
    std::optional<std::string> written;
    try {
        response = streamDownloadAt(
            request, place.folder, place.partial, place.shown, offset, path, config.minStallBytes, config.stallWindow,
            configuration, onProgress,
            [&](const f::URLResponse& r) {
                if (r.statusCode == 206) return;
                if (r.statusCode < 200 || r.statusCode > 299) return;
                if (auto v = resumeValidator(r)) writeValidatorAt(place.folder, place.validator, *v);
                else removeAt(place.folder, place.validator);
            },
            expectedSize, RequestLimits::fileTransfer(config).deadline, retryFollows, &written);
    } catch (const DownloadError& e) {
        // A resumed answer for other bytes than ours, or more bytes than listed: what is on disk
        // cannot be continued. A stall keeps it for the next attempt.
        if (e.kind() == DownloadError::Case::invalidArtifact) clearPartialDownload(place);
        throw;
    }

    if (isRateLimitStatus(response.statusCode)) throwRateLimited(response, [&] { return "downloading " + path; });
    if (response.statusCode == 416) {
        clearPartialDownload(place);
        throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (response.statusCode < 200 || response.statusCode > 299)
        throw DownloadError::downloadFailed(path, HFClient::statusError(request, response));
    try {
        validateDownloadedArtifact(place, response, path, expectedSize);
        // Checked against the digest taken as the bytes were written; read again only without one.
        if (const auto hash = ContentHash::stated(response);
            hash && !(written ? *written == hash->hex : hash->matchesAt(place.folder, place.partial)))
            throw DownloadError::invalidArtifact(
                path, "content does not match the hash the hub stated (" + hash->describe() + ")");
    } catch (const DownloadError&) {
        clearPartialDownload(place);
        throw;
    }
    removeAt(place.folder, place.validator);
}

f::URLResponse FileDownloader::streamDownload(const f::URLRequest& request, const fs::path& partialFile,
                                              std::int64_t resumeOffset, const std::string& path,
                                              std::int64_t minStallBytes, double stallWindow,
                                              const SessionConfiguration& configuration, const ByteCallback& onProgress,
                                              const std::function<void(const f::URLResponse&)>& onResponse,
                                              std::int64_t maxBytes, double deadline, bool retryFollows) {
    return streamDownloadAt(request, AT_FDCWD, partialFile.string(), partialFile, resumeOffset, path, minStallBytes,
                            stallWindow, configuration, onProgress, onResponse, maxBytes, deadline, retryFollows);
}

f::URLResponse FileDownloader::streamDownloadAt(
    const f::URLRequest& request, int folder, const std::string& name, const fs::path& shown, std::int64_t resumeOffset,
    const std::string& path, std::int64_t minStallBytes, double stallWindow, const SessionConfiguration& configuration,
    const ByteCallback& onProgress, const std::function<void(const f::URLResponse&)>& onResponse, std::int64_t maxBytes,
    double deadline, bool retryFollows, std::optional<std::string>* writtenDigest) {
    auto delegate =
        std::make_shared<StreamingDownloadDelegate>(shown, resumeOffset, path, minStallBytes, stallWindow, onProgress,
                                                    onResponse, maxBytes, retryFollows, folder, name);
    try {
        auto response = runWatched<StreamingDownloadDelegate, f::URLResponse>(HFClient::hubConfiguration(configuration),
                                                                              deadline, delegate, request);
        if (writtenDigest) *writtenDigest = delegate->writtenDigest();
        return response;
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
        return data;
    });
    if (own) own->finishTasksAndInvalidate();
    return body;
}

void FileDownloader::validateDownloadedArtifact(const Place& place, const std::optional<f::URLResponse>& response,
                                                const std::string& path, std::int64_t expectedSize) {
    if (response) {
        if (auto type = response->value("Content-Type")) {
            const std::string lower = text::lowercasedASCII(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
        }
    }
    // A download of ours: not through a link, not waiting on a pipe put in its place.
    const int fd = openForReadingAt(place.folder, place.partial);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        if (fd >= 0) ::close(fd);
        throw DownloadError::invalidArtifact(path, "empty file");
    }
    std::vector<std::uint8_t> head(512);
    ssize_t n;
    do n = ::pread(fd, head.data(), head.size(), 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (HFClient::looksLikeHTML(head))
        throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    const auto size = static_cast<std::int64_t>(st.st_size);
    if (expectedSize >= 1 && expectedSize != size)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

std::optional<std::string> FileDownloader::resumeValidator(const f::URLResponse& response) {
    if (auto etag = response.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    if (auto modified = response.value("Last-Modified")) return modified;
    return std::nullopt;
}

std::int64_t FileDownloader::fileSize(const Place& place) {
    struct stat st {};
    if (::fstatat(place.folder, place.partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

void FileDownloader::clearPartialDownload(const Place& place) {
    // A link goes (what it points at stays); another user's file is not ours to remove, and the
    // download that wants its place then fails naming it.
    for (const std::string& name : {place.partial, place.validator})
        if (isOwnRegularOrLink(place.folder, name)) removeAt(place.folder, name);
}

}  // namespace vocalith
