#pragma once
// Per-prediction options. An output with a backing is written into that array on every
// prediction (its contents are valid until the next prediction into it), and the output value is
// that same array object; outputs without a backing come back as new arrays.
#include <map>
#include <string>

#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {

struct MLPredictionOptions {
    std::map<std::string, MLMultiArrayPtr> outputBackings;
};

}  // namespace platform::coreml
