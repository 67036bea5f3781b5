#include "tts/pockettts/PocketTtsLayerKeys.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "coreml/MLModel.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"

namespace vocalith {

using platform::coreml::Shape;

namespace {

constexpr long long unnumbered = std::numeric_limits<long long>::max();

long long cacheSortKey(const std::string& name) {
    const std::string prefix = "new_cache_";
    if (name.rfind(prefix, 0) != 0) return unnumbered;
    std::string rest = name.substr(prefix.size());
    rest = rest.substr(0, rest.find('_'));
    long long n = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc() || ptr != rest.data() + rest.size()) return unnumbered;
    return (n - 1) / 2;  // rounds toward zero
}

void sortBy(std::vector<std::string>& names, long long (*key)(const std::string&)) {
    std::sort(names.begin(), names.end(), [key](const std::string& a, const std::string& b) {
        return std::make_tuple(key(a), std::cref(a)) < std::make_tuple(key(b), std::cref(b));
    });
}

long long trailingKey(const std::string& name) {
    return PocketTtsLayerKeys::trailingNumber(name).value_or(unnumbered);
}

}  // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                     int expectedLayers,
                                                                                     int actualCaches) {
    return {Case::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                     std::to_string(expectedLayers) + " cache outputs, found " +
                                     std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                        int cacheCount,
                                                                                        int positionCount) {
    return {Case::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                        std::to_string(cacheCount) + " cache outputs but " +
                                        std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(
    const std::string& modelName, bool hasTransformer, bool hasEos) {
    return {Case::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                            (hasTransformer ? "true" : "false") + ", eos=" + (hasEos ? "true" : "false") +
                                            ")"};
}

std::optional<long long> PocketTtsLayerKeys::trailingNumber(const std::string& text) {
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == text.size()) return std::nullopt;
    long long n = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), n);
    if (ec != std::errc()) return std::nullopt;
    return n;
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::coreml::MLModel& model, ModelKind kind,
                                                int expectedLayers, const std::string& modelName) {
    return discover(model.modelDescription(), kind, expectedLayers, modelName);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::coreml::MLModelDescription& description,
                                                ModelKind kind, int expectedLayers, const std::string& modelName) {
    const Shape cacheShape{2, 1, PocketTtsConstants::kvCacheMaxLen, 16, 64};
    const Shape positionShape{1};
    const Shape transformerShape{1, 1, PocketTtsConstants::transformerDim};
    const Shape eosShape{1, 1, 1};

    std::vector<std::string> caches, positions;
    std::optional<std::string> transformer, eos;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        const Shape& shape = feature.multiArrayConstraint->shape;
        if (shape == cacheShape) caches.push_back(name);
        else if (shape == positionShape) positions.push_back(name);
        else if (shape == transformerShape) transformer = name;
        else if (shape == eosShape) eos = name;
    }
    sortBy(caches, cacheSortKey);
    sortBy(positions, trailingKey);
    const auto cacheCount = static_cast<int>(caches.size());
    const auto positionCount = static_cast<int>(positions.size());
    if (cacheCount != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, cacheCount);
    if (positionCount != expectedLayers) throw DiscoveryError::positionMismatch(modelName, cacheCount, positionCount);

    PocketTtsLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    if (kind == ModelKind::flowlm) {
        if (!transformer || !eos) throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), eos.has_value());
        keys.transformerOut = transformer;
        keys.eosLogit = eos;
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowlm) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace vocalith
