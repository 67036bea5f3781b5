#pragma once
// Whether a loaded Nemotron model agrees with its folder's metadata: inputs the metadata sizes
// (mel window, caches, prediction-network states) and the score array that must hold the blank.
// Dynamic dimensions agree with anything.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct NemotronStreamingConfig;

struct NemotronModelCheck {
    NemotronModelCheck() = delete;

    // What disagrees, or none: each named input present in the model must have the expected
    // shape, and each named score output with a fixed shape must hold more than `blankIdx` scores.
    static std::optional<std::string> mismatch(const platform::coreml::MLModel& model,
                                               const std::map<std::string, platform::coreml::Shape>& expectedInputs,
                                               std::int64_t blankIdx, const std::vector<std::string>& scoreOutputs);

    static std::optional<std::string> englishModelMismatch(const platform::coreml::MLModel& model,
                                                           const NemotronStreamingConfig& config);
};

}  // namespace vocalith
