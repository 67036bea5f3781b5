#pragma once
// A feature provider over a map of values. Arrays are held by reference, never copied.
#include <map>
#include <string>

#include "coreml/MLFeatureProvider.hpp"

namespace platform::coreml {

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);
    // Every array becomes a multi-array value; a null array is an error (MLModelError featureType).
    explicit MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArrayPtr>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace platform::coreml
