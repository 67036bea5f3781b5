#pragma once
// Shapes in error messages: "[1, 640, 2]".
#include <string>

#include "coreml/MLMultiArray.hpp"

namespace vocalith {

inline std::string shapeListText(const platform::coreml::Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    return s + "]";
}

}  // namespace vocalith
