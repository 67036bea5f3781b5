#include "diarization/ModelOutputCheck.hpp"

#include <algorithm>

#include "coreml/Float16.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::optional<std::string> ModelOutputCheck::problem(const MLMultiArray& array, std::int64_t minCount,
                                                     const std::string& what) {
    if (array.dataType() == MLMultiArrayDataType::int32)
        return what + " has element type " + std::string(platform::coreml::dataTypeName(array.dataType())) +
               ", expected floating point";
    if (array.count() < minCount)
        return what + " holds " + std::to_string(array.count()) + " values, expected at least " + std::to_string(minCount);
    return std::nullopt;
}

std::vector<float> ModelOutputCheck::floats(const MLMultiArray& array, std::int64_t count) {
    count = std::clamp<std::int64_t>(count, 0, array.count());
    std::vector<float> out(static_cast<std::size_t>(count));
    if (array.isContiguous()) {
        switch (array.dataType()) {
            case MLMultiArrayDataType::float32: {
                const float* p = array.data<float>();
                std::copy(p, p + count, out.begin());
                return out;
            }
            case MLMultiArrayDataType::float16: {
                const std::uint16_t* p = array.data<std::uint16_t>();
                for (std::int64_t i = 0; i < count; ++i) out[i] = platform::coreml::halfToFloat(p[i]);
                return out;
            }
            case MLMultiArrayDataType::float64: {
                const double* p = array.data<double>();
                for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(p[i]);
                return out;
            }
            default: break;
        }
    }
    for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(array.value(i));
    return out;
}

}  // namespace vocalith
