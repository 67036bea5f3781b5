#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace vocalith {

using platform::coreml::MLFeatureValue;

ZeroCopyDiarizerFeatureProvider::ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features)
    : features(std::move(features)) {}

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    auto it = features.find(name);
    if (it == features.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::coreml::MLFeatureProvider& from, const std::string& outputName, const std::string& to,
    const std::map<std::string, MLFeatureValue>& additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    auto features = additionalFeatures;
    features[to] = *value;
    return std::make_unique<ZeroCopyDiarizerFeatureProvider>(std::move(features));
}

std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<platform::coreml::MLMultiArrayPtr>& waveforms,
    const std::vector<platform::coreml::MLMultiArrayPtr>& masks) {
    std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    const std::size_t n = std::min(waveforms.size(), masks.size());
    providers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        providers.push_back(std::make_unique<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"waveform", MLFeatureValue::fromMultiArray(waveforms[i])}, {"mask", MLFeatureValue::fromMultiArray(masks[i])}}));
    }
    return providers;
}

}  // namespace vocalith
