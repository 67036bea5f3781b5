#pragma once
// The data delegate of one hub answer taken whole into memory (a listing page, a JSON answer, a
// small file): the body within a ceiling, whatever the status, under the stall watchdog
// (WatchedTransfer); the awaiting call is completed exactly once.
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/URLSession.hpp"
#include "models/WatchedTransfer.hpp"

namespace vocalith {

class AnswerDelegate final : public WatchedTransfer {
public:
    using Answer = std::pair<std::vector<std::uint8_t>, platform::foundation::URLResponse>;
    using Continuation = std::promise<Answer>;

    // An answer that announces or brings more than `maxBytes` ends as it arrives, with the URL
    // error dataLengthExceedsMaximum; one that stalls, with DownloadError stalled naming `path`. An
    // answer whose status is outside 200 to 299 ends at its header, and the call gets the response
    // with no body, unless `keepErrorBody`.
    AnswerDelegate(std::string path, std::uint64_t maxBytes, std::int64_t minStallBytes, double stallWindow,
                   bool retryFollows, bool keepErrorBody = false);

    void attach(Continuation continuation, std::shared_ptr<platform::foundation::URLSessionTask> task);

    platform::foundation::ResponseDisposition didReceiveResponse(
        platform::foundation::URLSessionTask& task, const platform::foundation::URLResponse& response) override;
    void didReceiveData(platform::foundation::URLSessionTask& task, std::span<const std::uint8_t> data) override;
    void didComplete(platform::foundation::URLSessionTask& task,
                     const std::optional<platform::foundation::NSError>& error) override;

private:
    const std::uint64_t maxBytes_;
    const bool keepErrorBody_;
    // Guarded by mutex_; bytes_ counts the body.
    std::optional<Continuation> continuation_;
    std::vector<std::uint8_t> body_;
    bool tooLarge_ = false;
    bool statusOnly_ = false;  // ended at a non-success status: the response is the answer
};

}  // namespace vocalith
