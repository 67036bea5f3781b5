#include "coreml/MLFeatureValue.hpp"

namespace platform::coreml {

MLFeatureValue MLFeatureValue::fromMultiArray(MLMultiArrayPtr array) {
    MLFeatureValue v;
    if (array) v.value_ = std::move(array);
    return v;
}

MLFeatureValue MLFeatureValue::fromInt64(std::int64_t value) {
    MLFeatureValue v;
    v.value_ = value;
    return v;
}

MLFeatureValue MLFeatureValue::fromDouble(double value) {
    MLFeatureValue v;
    v.value_ = value;
    return v;
}

MLFeatureValue MLFeatureValue::fromString(std::string value) {
    MLFeatureValue v;
    v.value_ = std::move(value);
    return v;
}

MLFeatureType MLFeatureValue::type() const {
    switch (value_.index()) {
        case 1: return MLFeatureType::multiArray;
        case 2: return MLFeatureType::int64;
        case 3: return MLFeatureType::double_;
        case 4: return MLFeatureType::string;
        default: return MLFeatureType::invalid;
    }
}

const MLMultiArrayPtr& MLFeatureValue::multiArrayValue() const {
    static const MLMultiArrayPtr none;
    if (auto* a = std::get_if<MLMultiArrayPtr>(&value_)) return *a;
    return none;
}

std::int64_t MLFeatureValue::int64Value() const {
    if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    if (auto* d = std::get_if<double>(&value_)) return static_cast<std::int64_t>(*d);
    return 0;
}

double MLFeatureValue::doubleValue() const {
    if (auto* d = std::get_if<double>(&value_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    return 0;
}

const std::string& MLFeatureValue::stringValue() const {
    static const std::string none;
    if (auto* s = std::get_if<std::string>(&value_)) return *s;
    return none;
}

}  // namespace platform::coreml
