#pragma once
// The outputs of one prediction, in the model's output order. A per-step path finds an output's
// position once (MLModel::outputIndex) and reads it by that position, with no name lookup and no
// string built; reads by name still work for every other caller.
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"

namespace platform::coreml {

class MLModelOutputs final : public MLFeatureProvider {
public:
    // `names` are the model's output names (shared with the model, never copied per call) and
    // `values` one value per name.
    MLModelOutputs(std::shared_ptr<const std::vector<std::string>> names, std::vector<MLFeatureValue> values);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    std::size_t size() const { return values_.size(); }
    // The array at `index`, or null when the index is past the outputs or that output is no array.
    const MLMultiArrayPtr& multiArrayAt(std::size_t index) const;

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<MLFeatureValue> values_;
};

}  // namespace platform::coreml
