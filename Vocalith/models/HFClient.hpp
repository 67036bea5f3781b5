#pragma once
// What every request to the model hub shares: the session with the environment's proxies, the
// offline switch, the access token, and the reading of hub answers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/URL.hpp"
#include "foundation/URLRequest.hpp"
#include "foundation/URLResponse.hpp"
#include "foundation/URLSession.hpp"
#include "models/DownloadConfig.hpp"

namespace vocalith {

// One file of a listing: its path from the repository root and its size (-1 when not given).
struct RemoteFile {
    std::string path;
    std::int64_t size = -1;

    bool operator==(const RemoteFile&) const = default;
};

// A token that cannot travel in a header (a line break or another control character in it): the
// text names the variable that holds it, never its value. Raised before any request is sent.
class TokenSettingError : public std::runtime_error {
public:
    explicit TokenSettingError(const std::string& variable);
    const std::string& variable() const { return variable_; }

private:
    std::string variable_;
};

class HFClient {
public:
    // Ceilings of what a hub answer may hold in memory, by kind, checked as the body arrives. A
    // listing page of a thousand entries is well under a megabyte; a file fetched whole is one of
    // the small ones (vocabularies, voice packs, lexicons), held to what a reader takes whole.
    static constexpr std::uint64_t maxListingPageBytes = std::uint64_t{16} << 20;
    static constexpr std::uint64_t maxAnswerBytes = std::uint64_t{256} << 20;
    // The schemes hub traffic may use; never a local file.
    static const std::vector<std::string>& hubSchemes();

    // Made on first use with the proxy settings of the environment at that moment; kept for life.
    static platform::foundation::URLSession& session();
    // The configuration of a session for hub traffic: the one given, or the shared session's, with
    // its schemes held to hubSchemes.
    static platform::foundation::URLSessionConfiguration hubConfiguration(
        const std::optional<platform::foundation::URLSessionConfiguration>& given);

    static bool offlineMode();
    static void setOfflineMode(bool on);

    // HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then HUGGINGFACEHUB_API_TOKEN: the first present one,
    // also when empty.
    static std::optional<std::string> huggingFaceToken();
    // Adds "Authorization: Bearer <token>" when there is a token and the request goes to the
    // registry's own origin; the token never travels to another host. A token holding a line break
    // or another control character throws TokenSettingError instead, whatever the request. The token
    // read is remembered as a secret (tavro::rememberSecret): no text of the program shows it.
    static void authorize(platform::foundation::URLRequest& request);

    static std::optional<platform::foundation::URL> nextPageURL(const platform::foundation::URLResponse& response);
    // Throws DownloadError rateLimited for 429 and 503; the context is built only then.
    static void checkRateLimit(const platform::foundation::URLResponse& response,
                               const std::function<std::string()>& context);
    static std::optional<double> retryAfter(const platform::foundation::URLResponse& response);
    // A status outside 200 to 299 as the platform error of the "HTTP" domain with that code, whose
    // description names the host that answered, the status and what it means for the user (a
    // refused or missing token says so; `request` tells whether one was sent).
    static std::shared_ptr<const platform::foundation::NSError> statusError(
        const platform::foundation::URLRequest& request, const platform::foundation::URLResponse& response);
    // A timeout of the session (the URL error timedOut) with a text that names the host asked and
    // what was being fetched; other errors come back as they are.
    static platform::foundation::NSError namedTimeout(const platform::foundation::NSError& error,
                                                      const platform::foundation::URLRequest& request,
                                                      const std::string& what);
    // What a status means for the user, in a few words.
    static std::string statusMeaning(int status, bool tokenSent);
    static bool looksLikeHTML(std::span<const std::uint8_t> data);
    // Throws DownloadError htmlErrorResponse when the body begins like a page, not JSON.
    static void validateJSONResponse(std::span<const std::uint8_t> data, const std::string& path);

    // One answer into memory, on a session of its own with the configuration of `session`, within
    // `maxBytes`: a larger one ends as it arrives with the URL error dataLengthExceedsMaximum. The
    // status is read first: an answer outside 200 to 299 comes back without its body, which is
    // never taken as data, unless `keepErrorBody` asks for it (within the same ceiling). It
    // runs under the stall watchdog and the deadline of `limits`: one that stalls ends as
    // DownloadError stalled naming its address (without secrets), one past the deadline with the
    // session's timed-out error. Other failures pass unchanged.
    static std::pair<std::vector<std::uint8_t>, platform::foundation::URLResponse> answer(
        platform::foundation::URLSession& session, const platform::foundation::URLRequest& request,
        std::uint64_t maxBytes, const RequestLimits& limits, bool keepErrorBody = false);
    // answer(), with a larger answer thrown as DownloadError downloadFailed with the URL error
    // (not retried).
    static std::pair<std::vector<std::uint8_t>, platform::foundation::URLResponse> dataWithin(
        platform::foundation::URLSession& session, const platform::foundation::URLRequest& request,
        const std::string& description, std::uint64_t maxBytes, const RequestLimits& limits = RequestLimits::answer(),
        bool keepErrorBody = false);
    // Throws DownloadError invalidArtifact when the hub stated a content hash (ContentHash) for the
    // answer and the content does not have it.
    static void checkStatedHash(const platform::foundation::URLResponse& response,
                                std::span<const std::uint8_t> content, const std::string& path);
    static void checkStatedHash(const platform::foundation::URLResponse& response, const std::filesystem::path& file,
                                const std::string& path);
};

}  // namespace vocalith
