#pragma once
// What a model says about one of its inputs, outputs or states.
#include <optional>
#include <string>

#include "coreml/MLFeatureValue.hpp"
#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {

// Shape and element type of a multi-array feature or a state buffer. A dimension of -1 is
// dynamic (any size).
struct MLMultiArrayConstraint {
    Shape shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;

    bool hasDynamicDimensions() const {
        for (auto d : shape) {
            if (d < 0) return true;
        }
        return false;
    }
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    // Set for multi-array features.
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
    // Set for states.
    std::optional<MLMultiArrayConstraint> stateConstraint;
};

}  // namespace platform::coreml
