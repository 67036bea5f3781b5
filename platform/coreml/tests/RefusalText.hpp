#pragma once
#include <functional>
#include <string>

#include "coreml/ModelOutput.hpp"

namespace platform::coreml::testing {

// What a body's ModelOutputError says, or "(no refusal)" when it runs through.
inline std::string refusalText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ModelOutputError& e) {
        return e.what();
    }
    return "(no refusal)";
}

}  // namespace platform::coreml::testing
