#pragma once
// What the audio plausibility check reports.
#include <string>
#include <vector>

namespace vocalith {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0.0f;
    std::vector<std::string> issues;
};

}  // namespace vocalith
