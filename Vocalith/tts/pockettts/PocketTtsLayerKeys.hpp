#pragma once
// Output names of the conditioning and flow models' per-layer caches and positions, in layer
// order: discovered from a model's description, or the fixed names of the Neural Engine exports.
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
struct MLModelDescription;
}  // namespace platform::coreml

namespace vocalith {

struct PocketTtsLayerKeys {
    enum class ModelKind { conditioning, flowlm };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Case { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        static DiscoveryError shapeMismatch(const std::string& modelName, int expectedLayers, int actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, int cacheCount, int positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);
        Case errorCase() const { return case_; }

    private:
        DiscoveryError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
        Case case_;
    };

    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    static PocketTtsLayerKeys discover(const platform::coreml::MLModel& model, ModelKind kind, int expectedLayers,
                                       const std::string& modelName);
    static PocketTtsLayerKeys discover(const platform::coreml::MLModelDescription& description, ModelKind kind,
                                       int expectedLayers, const std::string& modelName);
    static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);
    // The run of ASCII digits at the end of a text, when it is not empty and fits.
    static std::optional<long long> trailingNumber(const std::string& text);
};

}  // namespace vocalith
