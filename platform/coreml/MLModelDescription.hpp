#pragma once
// A loaded model's inputs, outputs, states and metadata.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coreml/MLFeatureDescription.hpp"

namespace platform::coreml {

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // Names in the model's own order.
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::vector<std::string> stateNames;

    // The model's key/value metadata (the creator-defined entries).
    std::map<std::string, std::string> metadata;
    std::string author;       // the producer recorded in the model
    std::string description;  // the model's documentation text
    std::int64_t version = 0;

    bool isStateful() const { return !stateDescriptionsByName.empty(); }
};

}  // namespace platform::coreml
