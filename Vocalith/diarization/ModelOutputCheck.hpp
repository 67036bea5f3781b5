#pragma once
// Model outputs are outside input: their element type, size and values are checked before they are
// read, through the one reader of model outputs.
// Float arrays of any width are read as Float (float16 and float64 converted); other element types
// and arrays shorter than the caller needs are refused with a reason.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace vocalith {

struct ModelOutputCheck {
    ModelOutputCheck() = delete;

    // Why `array` cannot give `minCount` finite Float values; none when it can. `what` names the output.
    static std::optional<std::string> problem(const platform::coreml::MLMultiArray& array, std::int64_t minCount,
                                              const std::string& what);
    // The first `count` elements in row-major order as Float (strides honoured). Check first.
    static std::vector<float> floats(const platform::coreml::MLMultiArray& array, std::int64_t count);
};

}  // namespace vocalith
