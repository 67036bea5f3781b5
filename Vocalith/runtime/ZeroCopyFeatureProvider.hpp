#pragma once
// A light feature provider over a map of values; the arrays inside are held, never copied.
#include <map>
#include <memory>
#include <string>

#include "coreml/MLFeatureProvider.hpp"

namespace vocalith {

class ZeroCopyFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, platform::coreml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;

    // The value named `outputName` of any provider, alone under the name `to`; null when absent.
    static std::unique_ptr<ZeroCopyFeatureProvider> chain(const platform::coreml::MLFeatureProvider& from,
                                                          const std::string& outputName, const std::string& to);

    const std::map<std::string, platform::coreml::MLFeatureValue> features;
};

}  // namespace vocalith
