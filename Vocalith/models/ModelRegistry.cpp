#include "models/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "tavro/LogText.hpp"
#include "tavro/Redact.hpp"

namespace vocalith {

using platform::foundation::ProxyDictionary;
using platform::foundation::URL;

namespace {

std::optional<std::string> gCustomBaseURL;

const AppLogger& registryLogger() {
    static const AppLogger value("ModelRegistry");
    return value;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Keys ordered longest first; equal lengths can never both match one path.
std::optional<std::string> longestPrefixMatch(const std::map<std::string, std::string>& overrides,
                                              const std::string& path, bool keepRemainder) {
    std::vector<const std::pair<const std::string, std::string>*> entries;
    for (const auto& e : overrides) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* e : entries) {
        const std::string& key = e->first;
        if (path == key) return e->second;
        if (path.size() > key.size() && path.compare(0, key.size(), key) == 0 && path[key.size()] == '/')
            return keepRemainder ? e->second + path.substr(key.size()) : e->second;
    }
    return std::nullopt;
}

}  // namespace

// The description reaches logs and replies; the text itself stays whole for the caller.
ModelRegistry::Error::Error(std::string text)
    : std::runtime_error("Invalid URL construction: " + tavro::escapedForLog(tavro::redactCredentials(text))),
      text_(std::move(text)) {}

ModelRegistry::Error ModelRegistry::Error::invalidURL(std::string text) { return Error(std::move(text)); }

std::string ModelRegistry::baseURL() {
    if (gCustomBaseURL) return *gCustomBaseURL;
    if (auto v = env("REGISTRY_URL")) return *v;
    if (auto v = env("MODEL_REGISTRY_URL")) return *v;
    return defaultBaseURL;
}

void ModelRegistry::setBaseURL(std::string url) { gCustomBaseURL = std::move(url); }

std::map<std::string, std::string>& ModelRegistry::repoOverrides() {
    static std::map<std::string, std::string> value;
    return value;
}

std::map<std::string, std::string>& ModelRegistry::revisionOverrides() {
    static std::map<std::string, std::string> value;
    return value;
}

URL ModelRegistry::parsed(const std::string& text) {
    auto url = URL::parse(text);
    if (!url) throw Error::invalidURL(text);
    return *url;
}

URL ModelRegistry::resolveModel(const std::string& repoPath, const std::string& filePath, const std::string& revision) {
    return parsed(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + revision + "/" + filePath);
}

URL ModelRegistry::apiModels(const std::string& repoPath, const std::string& apiPath) {
    return parsed(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + apiPath);
}

URL ModelRegistry::apiDatasets(const std::string& datasetPath, const std::string& apiPath) {
    return parsed(baseURL() + "/api/datasets/" + datasetPath + "/" + apiPath);
}

URL ModelRegistry::resolveDataset(const std::string& datasetPath, const std::string& filePath) {
    return parsed(baseURL() + "/datasets/" + datasetPath + "/resolve/main/" + filePath);
}

std::string ModelRegistry::resolveDatasetBase(const std::string& datasetPath) {
    return baseURL() + "/datasets/" + datasetPath + "/resolve/main";
}

std::string ModelRegistry::mapRepoPath(const std::string& repoPath) {
    return longestPrefixMatch(repoOverrides(), repoPath, true).value_or(repoPath);
}

std::string ModelRegistry::mapRevision(const std::string& repoPath, const std::string& defaultRevision) {
    return longestPrefixMatch(revisionOverrides(), repoPath, false).value_or(defaultRevision);
}

std::optional<ProxyDictionary> ModelRegistry::configureProxySettings() {
    ProxyDictionary dict;
    if (auto v = env("https_proxy"))
        if (auto entries = parseProxyURL(*v, "HTTPS")) dict.insert(entries->begin(), entries->end());
    if (auto v = env("http_proxy"))
        if (auto entries = parseProxyURL(*v, "HTTP")) dict.insert(entries->begin(), entries->end());
    if (dict.empty()) return std::nullopt;
    return dict;
}

std::optional<ProxyDictionary> ModelRegistry::parseProxyURL(const std::string& text, const std::string& type) {
    namespace f = platform::foundation;
    // Credentials are not used; set aside before parsing, a password holding "/", "//", "?" or
    // "#" cannot pass for a host, port or path that a log line would show. Remembered as secrets,
    // they are cut from whatever a server or a transport error quotes back.
    if (const auto userInfo = tavro::userInfoOf(text)) {
        tavro::rememberSecret(*userInfo);
        // The password follows the user's colon; a scheme's colon ("http:/user:pw") is not it.
        std::size_t colon = userInfo->find(':');
        while (colon != std::string::npos && userInfo->compare(colon + 1, 1, "/") == 0)
            colon = userInfo->find(':', colon + 1);
        if (colon != std::string::npos) tavro::rememberSecret(std::string_view(*userInfo).substr(colon + 1));
    }
    const std::string address = tavro::redactCredentials(text);
    auto url = URL::parse(address);
    if (!url || !url->host() || url->host()->empty() || !url->port()) {
        registryLogger().warning("Invalid " + type + " proxy URL: " + address);
        return std::nullopt;
    }
    const char *enable, *proxy, *port;
    if (type == "HTTPS") {
        enable = f::kCFNetworkProxiesHTTPSEnable;
        proxy = f::kCFNetworkProxiesHTTPSProxy;
        port = f::kCFNetworkProxiesHTTPSPort;
    } else if (type == "HTTP") {
        enable = f::kCFNetworkProxiesHTTPEnable;
        proxy = f::kCFNetworkProxiesHTTPProxy;
        port = f::kCFNetworkProxiesHTTPPort;
    } else {
        return std::nullopt;
    }
    registryLogger().info("Configured " + type + " proxy: " + *url->host() + ":" + std::to_string(*url->port()));
    ProxyDictionary out;
    out[enable] = true;
    out[proxy] = *url->host();
    out[port] = *url->port();
    return out;
}

}  // namespace vocalith
