#include "coreml/MLModelOutputs.hpp"

namespace platform::coreml {

MLModelOutputs::MLModelOutputs(std::shared_ptr<const std::vector<std::string>> names,
                               std::vector<MLFeatureValue> values)
    : names_(std::move(names)), values_(std::move(values)) {
    if (!names_) names_ = std::make_shared<const std::vector<std::string>>();
    values_.resize(names_->size());
}

std::set<std::string> MLModelOutputs::featureNames() const {
    std::set<std::string> names;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (!values_[i].isUndefined()) names.insert((*names_)[i]);
    }
    return names;
}

std::optional<MLFeatureValue> MLModelOutputs::featureValue(const std::string& name) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if ((*names_)[i] == name && !values_[i].isUndefined()) return values_[i];
    }
    return std::nullopt;
}

const MLMultiArrayPtr& MLModelOutputs::multiArrayAt(std::size_t index) const {
    static const MLMultiArrayPtr none;
    return index < values_.size() ? values_[index].multiArrayValue() : none;
}

}  // namespace platform::coreml
