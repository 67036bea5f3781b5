#include "coreml/MLDictionaryFeatureProvider.hpp"

#include "coreml/MLModelError.hpp"

namespace platform::coreml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArrayPtr>& arrays) {
    for (const auto& [name, array] : arrays) {
        if (!array) throw MLModelError(MLModelError::Code::featureType, "no array given for feature " + name);
        dictionary_.emplace(name, MLFeatureValue::fromMultiArray(array));
    }
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : dictionary_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform::coreml
