#pragma once
// One named input or output of a model: a multi-array (held by reference), an integer, a
// double or a string.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {

// The platform's feature type numbers.
enum class MLFeatureType : int {
    invalid = 0,
    int64 = 1,
    double_ = 2,
    string = 3,
    multiArray = 5,
    state = 8,
};

class MLFeatureValue {
public:
    MLFeatureValue() = default;  // undefined value (type invalid)

    static MLFeatureValue fromMultiArray(MLMultiArrayPtr array);
    static MLFeatureValue fromInt64(std::int64_t value);
    static MLFeatureValue fromDouble(double value);
    static MLFeatureValue fromString(std::string value);

    MLFeatureType type() const;
    bool isUndefined() const { return type() == MLFeatureType::invalid; }

    // The array (the same object that was wrapped), or null for other types.
    const MLMultiArrayPtr& multiArrayValue() const;
    // Scalars read as the platform reads them: 0 / empty when the type differs.
    std::int64_t int64Value() const;
    double doubleValue() const;
    const std::string& stringValue() const;

private:
    std::variant<std::monostate, MLMultiArrayPtr, std::int64_t, double, std::string> value_;
};

}  // namespace platform::coreml
