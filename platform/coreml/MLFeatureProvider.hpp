#pragma once
// Anything that hands named feature values to a model, or gets them back from one.
#include <optional>
#include <set>
#include <string>

#include "coreml/MLFeatureValue.hpp"

namespace platform::coreml {

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;

    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;

    // The named value's array, or null when it is absent or not a multi-array.
    MLMultiArrayPtr multiArrayValue(const std::string& name) const {
        auto v = featureValue(name);
        return v ? v->multiArrayValue() : nullptr;
    }
};

}  // namespace platform::coreml
