#include "models/HFClient.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "foundation/URLError.hpp"
#include "models/AnswerDelegate.hpp"
#include "models/ContentHash.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelRegistry.hpp"
#include "models/TextUtils.hpp"
#include "models/WatchedTransfer.hpp"
#include "tavro/Redact.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace f = platform::foundation;

namespace {
std::atomic<bool> gOfflineMode{false};
}

const std::vector<std::string>& HFClient::hubSchemes() {
    static const std::vector<std::string> schemes{"https", "http"};
    return schemes;
}

f::URLSession& HFClient::session() {
    static f::URLSession shared([] {
        auto config = f::URLSessionConfiguration::defaultConfiguration();
        if (auto proxies = ModelRegistry::configureProxySettings()) config.connectionProxyDictionary = *proxies;
        config.allowedSchemes = hubSchemes();
        return config;
    }());
    return shared;
}

f::URLSessionConfiguration HFClient::hubConfiguration(const std::optional<f::URLSessionConfiguration>& given) {
    f::URLSessionConfiguration config = given ? *given : session().configuration();
    config.allowedSchemes = hubSchemes();
    return config;
}

bool HFClient::offlineMode() { return gOfflineMode.load(std::memory_order_relaxed); }
void HFClient::setOfflineMode(bool on) { gOfflineMode.store(on, std::memory_order_relaxed); }

namespace {

struct TokenSetting {
    const char* variable;
    std::string value;
};

std::optional<TokenSetting> tokenSetting() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (const char* v = std::getenv(name)) {
            tavro::rememberSecret(v);
            return TokenSetting{name, v};
        }
    }
    return std::nullopt;
}

// C0, DEL and C1: what would end the header's line, or add one, or hide in it.
bool holdsControl(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F) return true;
    }
    return false;
}

}  // namespace

TokenSettingError::TokenSettingError(const std::string& variable)
    : std::runtime_error(variable +
                         " holds a line break or another control character, which cannot be sent in a "
                         "request header; set it to the token alone. Nothing was sent to the hub."),
      variable_(variable) {}

std::optional<std::string> HFClient::huggingFaceToken() {
    auto token = tokenSetting();
    if (!token) return std::nullopt;
    return std::move(token->value);
}

void HFClient::authorize(f::URLRequest& request) {
    auto setting = tokenSetting();
    if (!setting) return;
    if (holdsControl(setting->value)) throw TokenSettingError(setting->variable);
    const std::optional<std::string> token = std::move(setting->value);
    const auto target = f::URL::parse(request.url);
    const auto registry = f::URL::parse(ModelRegistry::baseURL());
    if (!target || !registry || !target->sameOrigin(*registry)) return;
    request.setValue("Bearer " + *token, "Authorization");
}

std::optional<f::URL> HFClient::nextPageURL(const f::URLResponse& response) {
    const auto header = response.value("Link");
    if (!header || header->empty()) return std::nullopt;
    std::string rest = *header;
    while (true) {
        const auto lt = rest.find('<');
        if (lt == std::string::npos) return std::nullopt;
        const auto gt = rest.find('>', lt + 1);
        if (gt == std::string::npos) return std::nullopt;
        const std::string candidate = rest.substr(lt + 1, gt - lt - 1);
        const auto comma = rest.find(',', gt + 1);
        std::string params = rest.substr(gt + 1, comma == std::string::npos ? std::string::npos : comma - gt - 1);
        params = text::lowercasedASCII(params);
        if (const auto rel = params.find("rel="); rel != std::string::npos) {
            std::string value = params.substr(rel + 4);
            if (const auto semi = value.find(';'); semi != std::string::npos) value = value.substr(0, semi);
            value = std::string(tavro::trimmedAscii(value));
            while (!value.empty() && value.front() == '"') value.erase(value.begin());
            while (!value.empty() && value.back() == '"') value.pop_back();
            for (const auto& piece : text::splitDroppingEmpty(value, ' '))
                if (piece == "next") return f::URL::parse(candidate);
        }
        if (comma == std::string::npos || comma + 1 >= rest.size()) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

void HFClient::checkRateLimit(const f::URLResponse& response, const std::function<std::string()>& context) {
    const int status = response.statusCode;
    if (status != 429 && status != 503) return;
    throw DownloadError::rateLimited(status,
                                     "Rate limited while " + context() + " (HTTP " + std::to_string(status) + ")");
}

std::optional<double> HFClient::retryAfter(const f::URLResponse& response) {
    const auto header = response.value("Retry-After");
    if (!header) return std::nullopt;
    const std::string& v = *header;
    if (auto number = text::parseDouble(v)) {
        if (std::isnan(*number) || *number < 0) return 0.0;
        return *number;
    }
    // An HTTP date: "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT.
    std::tm tm{};
    const char* end = strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (!end) return std::nullopt;
    std::string zone(tavro::trimmedAscii(end));
    if (zone != "GMT" && zone != "UTC" && zone != "Z") return std::nullopt;
    const std::time_t when = timegm(&tm);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max(0.0, static_cast<double>(when) - now);
}

std::string HFClient::statusMeaning(int status, bool tokenSent) {
    switch (status) {
        case 401:
            return tokenSent ? "the hub refused the access token (HF_TOKEN); it may be wrong or expired"
                             : "the repository needs an access token and none is set (HF_TOKEN)";
        case 403:
            return tokenSent ? "the access token may not read this repository (a gated or private one)"
                             : "access is refused; a gated or private repository needs an access token (HF_TOKEN)";
        case 404:
            return tokenSent ? "the hub has no such repository, revision or file"
                             : "the hub has no such repository, revision or file (a private one also answers so "
                               "without an access token)";
        case 407:
            return "the proxy asks for credentials";
        case 410:
            return "the file is gone from the hub";
        default:
            break;
    }
    if (status >= 500 && status <= 599) return "the hub failed with a server error";
    if (status >= 300 && status <= 399) return "the hub answered with a redirect that was not followed";
    if (status >= 400 && status <= 499) return "the hub refused the request";
    return "not an answer the client can use";
}

std::shared_ptr<const f::NSError> HFClient::statusError(const f::URLRequest& request, const f::URLResponse& response) {
    const auto answered = f::URL::parse(response.url.empty() ? request.url : response.url);
    const std::string host = answered && !answered->origin().empty() ? answered->origin() : std::string("the hub");
    f::UserInfo info;
    info.localizedDescription = host + " answered HTTP " + std::to_string(response.statusCode) + ": " +
                                statusMeaning(response.statusCode, request.value("Authorization").has_value());
    info.failingURL = tavro::redactCredentials(response.url.empty() ? request.url : response.url);
    return std::make_shared<const f::NSError>("HTTP", response.statusCode, std::move(info));
}

f::NSError HFClient::namedTimeout(const f::NSError& error, const f::URLRequest& request, const std::string& what) {
    if (error.domain() != f::NSURLErrorDomain || error.code() != f::URLErrorCode::timedOut) return error;
    const auto asked = f::URL::parse(request.url);
    f::UserInfo info = error.userInfo();
    info.localizedDescription =
        "Fetching " + what + " from " +
        (asked && !asked->origin().empty() ? "the hub at " + asked->origin() : std::string("the hub")) +
        " timed out (" + error.localizedDescription() + ")";
    return f::NSError(error.domain(), error.code(), std::move(info));
}

bool HFClient::looksLikeHTML(std::span<const std::uint8_t> data) {
    const auto head = data.subspan(0, std::min<std::size_t>(512, data.size()));
    std::string textValue = text::lowercasedASCII(tavro::trimmedAscii(text::decodeUTF8Lossy(head)));
    return textValue.rfind("<!doctype html", 0) == 0 || textValue.rfind("<html", 0) == 0 ||
           textValue.rfind("<?xml", 0) == 0;
}

void HFClient::validateJSONResponse(std::span<const std::uint8_t> data, const std::string& path) {
    const auto head = data.subspan(0, std::min<std::size_t>(512, data.size()));
    const std::string raw(head.begin(), head.end());
    if (text::isValidUTF8(raw)) {
        const std::string trimmedText(tavro::trimmedAscii(raw));
        if ((!trimmedText.empty() && trimmedText.front() == '<') || looksLikeHTML(data))
            throw DownloadError::htmlErrorResponse(path, text::prefixCharacters(trimmedText, 100));
        return;
    }
    if (looksLikeHTML(data)) throw DownloadError::htmlErrorResponse(path, "");
}

std::pair<std::vector<std::uint8_t>, f::URLResponse> HFClient::answer(f::URLSession& session,
                                                                      const f::URLRequest& request,
                                                                      std::uint64_t maxBytes,
                                                                      const RequestLimits& limits, bool keepErrorBody) {
    auto delegate =
        std::make_shared<AnswerDelegate>(tavro::redactCredentials(request.url), maxBytes, limits.minStallBytes,
                                         limits.stallWindow, limits.retryFollows, keepErrorBody);
    return runWatched<AnswerDelegate, AnswerDelegate::Answer>(hubConfiguration(session.configuration()),
                                                              limits.deadline, delegate, request);
}

std::pair<std::vector<std::uint8_t>, f::URLResponse> HFClient::dataWithin(
    f::URLSession& session, const f::URLRequest& request, const std::string& description, std::uint64_t maxBytes,
    const RequestLimits& limits, bool keepErrorBody) {
    try {
        return answer(session, request, maxBytes, limits, keepErrorBody);
    } catch (const f::NSError& e) {
        if (e.domain() != f::NSURLErrorDomain || e.code() != f::URLErrorCode::dataLengthExceedsMaximum) throw;
        throw DownloadError::downloadFailed(description, std::make_shared<const f::NSError>(e));
    }
}

namespace {
[[noreturn]] void throwHashMismatch(const ContentHash& hash, const std::string& path) {
    throw DownloadError::invalidArtifact(path,
                                         "content does not match the hash the hub stated (" + hash.describe() + ")");
}
}  // namespace

void HFClient::checkStatedHash(const f::URLResponse& response, std::span<const std::uint8_t> content,
                               const std::string& path) {
    if (const auto hash = ContentHash::stated(response); hash && !hash->matches(content))
        throwHashMismatch(*hash, path);
}

void HFClient::checkStatedHash(const f::URLResponse& response, const std::filesystem::path& file,
                               const std::string& path) {
    if (const auto hash = ContentHash::stated(response); hash && !hash->matches(file)) throwHashMismatch(*hash, path);
}

}  // namespace vocalith
