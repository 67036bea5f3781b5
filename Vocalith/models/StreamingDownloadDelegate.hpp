#pragma once
// The data delegate of one streaming transfer: writes each chunk straight to the partial file
// (appending on a resumed answer, starting over on a full one), counts and reports bytes, runs the
// stall watchdog (WatchedTransfer), and completes the awaiting call exactly once.
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "foundation/URLSession.hpp"
#include "models/ContentHash.hpp"
#include "models/DownloadProgress.hpp"
#include "tavro/Digest.hpp"
#include "models/WatchedTransfer.hpp"

namespace vocalith {

class StreamingDownloadDelegate final : public WatchedTransfer {
public:
    using ResponseCallback = std::function<void(const platform::foundation::URLResponse&)>;
    using Continuation = std::promise<platform::foundation::URLResponse>;

    // `maxBytes` of 1 or more: the file may not grow past it (the listed size); an answer that
    // announces more, or brings more, ends the transfer with nothing of the excess written.
    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, ByteCallback onProgress,
                              ResponseCallback onResponse, std::int64_t maxBytes = -1, bool retryFollows = false,
                              int folder = AT_FDCWD, std::string nameInFolder = {});
    ~StreamingDownloadDelegate() override;

    void attach(Continuation continuation, std::shared_ptr<platform::foundation::URLSessionTask> task);

    platform::foundation::ResponseDisposition didReceiveResponse(
        platform::foundation::URLSessionTask& task, const platform::foundation::URLResponse& response) override;
    void didReceiveData(platform::foundation::URLSessionTask& task, std::span<const std::uint8_t> data) override;
    void didComplete(platform::foundation::URLSessionTask& task,
                     const std::optional<platform::foundation::NSError>& error) override;

    // The expected total from "Content-Range" (the piece after the last "/"), else the offset
    // plus the content length, else -1.
    static std::int64_t expectedTotal(const platform::foundation::URLResponse& response, std::int64_t offset);
    // The first byte of a "Content-Range: bytes S-E/T" value.
    static std::optional<std::int64_t> contentRangeStart(const std::string& value);

    // After the transfer: the digest (ContentHash's kind, lower-case hex) of the whole partial
    // file, taken as its bytes were written, when the hub stated a hash for the answer and the file
    // holds exactly what the answer announced; nothing otherwise.
    std::optional<std::string> writtenDigest();

private:
    const std::filesystem::path destination_;  // as messages name it
    const int folder_;                         // the partial file is `name_` in this open folder
    const std::string name_;
    const std::int64_t resumeOffset_;
    const std::int64_t maxBytes_;
    const ByteCallback onProgress_;
    const ResponseCallback onResponse_;
    // Guarded by mutex_; bytes_ counts what the partial file holds.
    std::optional<Continuation> continuation_;
    int handle_ = -1;
    std::int64_t expectedTotal_ = -1;
    std::exception_ptr writeError_;
    std::optional<ContentHash> hash_;
    std::optional<tavro::Digest> digest_;
};

}  // namespace vocalith
