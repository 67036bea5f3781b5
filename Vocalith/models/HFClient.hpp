#pragma once
// What every request to the model hub shares: the session with the environment's proxies, the
// offline switch, the access token, and the reading of hub answers.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "foundation/URL.hpp"
#include "foundation/URLRequest.hpp"
#include "foundation/URLResponse.hpp"
#include "foundation/URLSession.hpp"

namespace vocalith {

// One file of a listing: its path from the repository root and its size (-1 when not given).
struct RemoteFile {
    std::string path;
    std::int64_t size = -1;

    bool operator==(const RemoteFile&) const = default;
};

class HFClient {
public:
    // Made on first use with the proxy settings of the environment at that moment; kept for life.
    static platform::foundation::URLSession& session();

    static bool offlineMode();
    static void setOfflineMode(bool on);

    // HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then HUGGINGFACEHUB_API_TOKEN: the first present one,
    // also when empty.
    static std::optional<std::string> huggingFaceToken();
    // Adds "Authorization: Bearer <token>" when there is a token and the request goes to the
    // registry's own origin; the token never travels to another host.
    static void authorize(platform::foundation::URLRequest& request);

    static std::optional<platform::foundation::URL> nextPageURL(const platform::foundation::URLResponse& response);
    // Throws DownloadError rateLimited for 429 and 503; the context is built only then.
    static void checkRateLimit(const platform::foundation::URLResponse& response,
                               const std::function<std::string()>& context);
    static std::optional<double> retryAfter(const platform::foundation::URLResponse& response);
    static bool looksLikeHTML(std::span<const std::uint8_t> data);
    // Throws DownloadError htmlErrorResponse when the body begins like a page, not JSON.
    static void validateJSONResponse(std::span<const std::uint8_t> data, const std::string& path);
};

}  // namespace vocalith
