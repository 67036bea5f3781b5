#include "runtime/ZeroCopyFeatureProvider.hpp"

namespace vocalith {

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, platform::coreml::MLFeatureValue> features)
    : features(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features) names.insert(name);
    return names;
}

std::optional<platform::coreml::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    auto it = features.find(name);
    if (it == features.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::coreml::MLFeatureProvider& from,
                                                                        const std::string& outputName,
                                                                        const std::string& to) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    return std::make_unique<ZeroCopyFeatureProvider>(std::map<std::string, platform::coreml::MLFeatureValue>{{to, *value}});
}

}  // namespace vocalith
