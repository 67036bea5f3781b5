#pragma once
// Per-prediction options. An output with a backing is written into that array on every
// prediction (its contents are valid until the next prediction into it), and the output value is
// that same array object; outputs without a backing come back as new arrays.
#include <map>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {

struct MLPredictionOptions {
    std::map<std::string, MLMultiArrayPtr> outputBackings;
    // Backings by output position (MLModel::outputIndex) for one model's per-step calls, taken
    // before any of the map: a set entry costs no name lookup. Options with these serve one model.
    std::vector<MLMultiArrayPtr> outputBackingsByIndex;
};

}  // namespace platform::coreml
