#include "recognizers/OptiselError.hpp"

namespace vocalith {

OptiselError OptiselError::invalidOptionCount(int count) {
    return {Case::invalidOptionCount, "OPTISEL requires 2\u201332 options; received " + std::to_string(count) + ".",
            count, {}};
}

OptiselError OptiselError::emptyOption(int index) {
    return {Case::emptyOption, "OPTISEL option " + std::to_string(index) + " is empty.", index, {}};
}

OptiselError OptiselError::invalidModel(const std::string& message) {
    return {Case::invalidModel, "Invalid OPTISEL model: " + message, 0, message};
}

OptiselError OptiselError::invalidOutput(const std::string& message) {
    return {Case::invalidOutput, "Invalid OPTISEL output: " + message, 0, message};
}

OptiselError OptiselError::emptyContext() { return {Case::emptyContext, "OPTISEL requires a nonempty context.", 0, {}}; }

}  // namespace vocalith
