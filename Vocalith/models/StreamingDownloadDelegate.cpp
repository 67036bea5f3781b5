#include "models/StreamingDownloadDelegate.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "models/DownloadError.hpp"
#include "models/StallWatchdog.hpp"
#include "models/TextUtils.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace f = platform::foundation;

namespace {
std::exception_ptr fileError(const std::filesystem::path& p, const std::string& operation) {
    return std::make_exception_ptr(f::fileSystemError(errno, p.string(), operation));
}
}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t minStallBytes, double stallWindow,
                                                     ByteCallback onProgress, ResponseCallback onResponse,
                                                     std::int64_t maxBytes, bool retryFollows, int folder,
                                                     std::string nameInFolder)
    : WatchedTransfer(std::move(path), minStallBytes, stallWindow, retryFollows),
      destination_(std::move(destination)),
      folder_(folder),
      name_(nameInFolder.empty() ? destination_.string() : std::move(nameInFolder)),
      resumeOffset_(resumeOffset),
      maxBytes_(maxBytes),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    if (handle_ >= 0) ::close(handle_);
}

void StreamingDownloadDelegate::attach(Continuation continuation, std::shared_ptr<f::URLSessionTask> task) {
    attachContinuation(continuation_, std::move(continuation), std::move(task));
}

std::optional<std::int64_t> StreamingDownloadDelegate::contentRangeStart(const std::string& value) {
    std::string v(tavro::trimmedAscii(value));
    if (v.rfind("bytes", 0) != 0) return std::nullopt;
    v = std::string(tavro::trimmedAscii(v.substr(5)));
    const auto dash = v.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return text::parseInt64(v.substr(0, dash));
}

std::int64_t StreamingDownloadDelegate::expectedTotal(const f::URLResponse& response, std::int64_t offset) {
    if (const auto range = response.value("Content-Range")) {
        const auto pieces = text::splitDroppingEmpty(*range, '/');
        if (!pieces.empty() && !pieces.back().empty())
            if (auto total = text::parseInt64(pieces.back())) return *total;
    }
    if (response.expectedContentLength < 0) return -1;
    return offset + response.expectedContentLength;
}

std::optional<std::string> StreamingDownloadDelegate::writtenDigest() {
    std::lock_guard lock(mutex_);
    if (!digest_ || writeError_ || expectedTotal_ < 0 || bytes_ != expectedTotal_) return std::nullopt;
    std::string hex = digest_->finishHex();
    digest_.reset();
    return hex;
}

f::ResponseDisposition StreamingDownloadDelegate::didReceiveResponse(f::URLSessionTask&,
                                                                     const f::URLResponse& response) {
    if (!response.isHTTP) return f::ResponseDisposition::cancel;
    if (onResponse_) onResponse_(response);
    if (response.statusCode < 200 || response.statusCode > 299) return f::ResponseDisposition::allow;

    std::exception_ptr error;
    int fd = -1;
    std::int64_t offset = 0;
    const bool resumed = response.statusCode == 206;
    if (resumed) {
        // Appending is right only when the answer starts where the partial file ends.
        if (auto range = response.value("Content-Range")) {
            auto start = contentRangeStart(*range);
            if (!start || *start != resumeOffset_)
                error = std::make_exception_ptr(DownloadError::invalidArtifact(
                    path_, "server answered a range that does not start at byte " + std::to_string(resumeOffset_)));
        }
    }
    // More than was listed is refused before the file is touched.
    const std::int64_t total = expectedTotal(response, resumed ? resumeOffset_ : 0);
    if (!error && maxBytes_ >= 1 && total > maxBytes_)
        error = std::make_exception_ptr(
            DownloadError::invalidArtifact(path_, "size mismatch (expected " + std::to_string(maxBytes_) +
                                                      " bytes, the server announced " + std::to_string(total) + ")"));
    if (!error) {
        // The partial file is ours alone: never a link, a pipe or another user's file in its place.
        std::error_code refused;
        fd = tavro::openOwnFileAt(folder_, name_, O_WRONLY, 0644, refused);
        if (fd < 0) {
            error = std::make_exception_ptr(f::fileSystemError(refused, destination_.string(), "Opening"));
        } else if (resumed) {
            if (::lseek(fd, 0, SEEK_END) < 0) error = fileError(destination_, "Seeking");
            offset = resumeOffset_;
        } else {
            if (::ftruncate(fd, 0) != 0) error = fileError(destination_, "Truncating");
            offset = 0;
        }
    }
    // The stated hash is taken as the bytes go to disk, so the file is not read again after; a
    // resumed answer's first bytes are read once from what is on disk.
    std::optional<ContentHash> hash;
    std::optional<tavro::Digest> digest;
    if (!error && total >= 0) hash = ContentHash::stated(response);
    if (hash) {
        digest.emplace(hash->begin(static_cast<std::uint64_t>(total)));
        std::vector<std::uint8_t> block(offset > 0 ? std::size_t{1} << 20 : 0);
        for (std::int64_t done = 0; digest && done < offset;) {
            const ssize_t n = ::pread(fd, block.data(),
                                      static_cast<std::size_t>(std::min<std::int64_t>(
                                          static_cast<std::int64_t>(block.size()), offset - done)),
                                      static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                digest.reset();
                break;
            }
            digest->update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
            done += n;
        }
    }
    std::lock_guard lock(mutex_);
    if (error) {
        if (fd >= 0) ::close(fd);
        writeError_ = error;
        return f::ResponseDisposition::cancel;
    }
    hash_ = std::move(hash);
    digest_ = std::move(digest);
    handle_ = fd;
    bytes_ = offset;
    expectedTotal_ = total;
    return f::ResponseDisposition::allow;
}

void StreamingDownloadDelegate::didReceiveData(f::URLSessionTask&, std::span<const std::uint8_t> data) {
    std::optional<std::pair<std::int64_t, std::int64_t>> report;
    std::shared_ptr<f::URLSessionTask> failedTask;
    {
        std::lock_guard lock(mutex_);
        if (handle_ >= 0 && !writeError_ && maxBytes_ >= 1 &&
            static_cast<std::int64_t>(data.size()) > maxBytes_ - bytes_)
            writeError_ = std::make_exception_ptr(
                DownloadError::invalidArtifact(path_, "size mismatch (expected " + std::to_string(maxBytes_) +
                                                          " bytes, got more than " + std::to_string(maxBytes_) + ")"));
        if (handle_ >= 0 && !writeError_) {
            const std::uint8_t* p = data.data();
            std::size_t left = data.size();
            while (left > 0) {
                const ssize_t n = ::write(handle_, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (n == 0) errno = EIO;
                    writeError_ = fileError(destination_, "Writing");
                    break;
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            if (!writeError_) {
                if (digest_) digest_->update(data);
                bytes_ += static_cast<std::int64_t>(data.size());
                report = std::make_pair(bytes_, expectedTotal_);
            }
        }
        if (!report && writeError_) failedTask = cancelLocked();
    }
    if (report) {
        if (onProgress_) onProgress_(report->first, report->second);
        return;
    }
    if (failedTask) failedTask->cancel();
}

void StreamingDownloadDelegate::didComplete(f::URLSessionTask& task, const std::optional<f::NSError>& error) {
    const std::optional<f::URLResponse> response = task.response();
    std::optional<Continuation> continuation;
    std::exception_ptr writeError;
    bool stalled = false;
    std::shared_ptr<StallWatchdogTimer> watchdog;
    {
        std::lock_guard lock(mutex_);
        watchdog = takeWatchdogLocked();
        if (continuation_ && finishLocked()) {
            continuation = std::move(continuation_);
            continuation_.reset();
            if (handle_ >= 0) {
                ::close(handle_);
                handle_ = -1;
            }
            writeError = writeError_;
            stalled = stalled_;
        }
    }
    if (watchdog) watchdog->cancel();
    if (!continuation) return;
    if (stalled) {
        continuation->set_exception(
            std::make_exception_ptr(DownloadError::stalled(path_, stallWindow_, retryFollows_)));
    } else if (writeError) {
        continuation->set_exception(writeError);
    } else if (error) {
        continuation->set_exception(std::make_exception_ptr(*error));
    } else if (response && response->isHTTP) {
        continuation->set_value(*response);
    } else {
        continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

}  // namespace vocalith
