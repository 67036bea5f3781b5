#pragma once
// The one place where the package forms addresses on the model hub, with the base-address choice,
// repository and revision overrides, and the proxy settings of the hub session.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/URL.hpp"
#include "foundation/URLSession.hpp"

namespace vocalith {

class ModelRegistry {
public:
    class Error : public std::runtime_error {
    public:
        enum class Case { invalidURL };
        static Error invalidURL(std::string text);
        Case kind() const { return Case::invalidURL; }
        const std::string& text() const { return text_; }
        std::string description() const { return what(); }

    private:
        explicit Error(std::string text);
        std::string text_;
    };

    // The hub's own base address, used when nothing else is chosen.
    static constexpr const char* defaultBaseURL = "https://huggingface.co";

    // What was last written; else REGISTRY_URL, MODEL_REGISTRY_URL (read at every call, taken
    // as they are, also when empty); else the default.
    static std::string baseURL();
    static void setBaseURL(std::string url);

    // Process-wide, edited without a lock, like the base address.
    static std::map<std::string, std::string>& repoOverrides();
    static std::map<std::string, std::string>& revisionOverrides();

    static platform::foundation::URL resolveModel(const std::string& repoPath, const std::string& filePath,
                                                  const std::string& revision);
    static platform::foundation::URL apiModels(const std::string& repoPath, const std::string& apiPath);
    static platform::foundation::URL apiDatasets(const std::string& datasetPath, const std::string& apiPath);
    static platform::foundation::URL resolveDataset(const std::string& datasetPath, const std::string& filePath);
    static std::string resolveDatasetBase(const std::string& datasetPath);

    static std::string mapRepoPath(const std::string& repoPath);
    static std::string mapRevision(const std::string& repoPath, const std::string& defaultRevision);

    // Proxy settings of the hub session from https_proxy and http_proxy; nothing when neither
    // gives a usable proxy. Called once, when the hub session is made.
    static std::optional<platform::foundation::ProxyDictionary> configureProxySettings();

private:
    static std::optional<platform::foundation::ProxyDictionary> parseProxyURL(const std::string& text,
                                                                             const std::string& type);
    static platform::foundation::URL parsed(const std::string& text);
};

}  // namespace vocalith
