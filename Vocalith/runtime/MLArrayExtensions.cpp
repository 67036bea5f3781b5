#include "runtime/MLArrayExtensions.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/ANEMemoryUtils.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

bool unpadded(const MLMultiArray& array) {
    const auto bytes = static_cast<std::size_t>(array.count()) * ANEMemoryUtils::getElementSize(array.dataType());
    return array.storageByteCount() == bytes;
}

}  // namespace

void resetData(MLMultiArray& array, double value) {
    const std::int64_t count = array.count();
    if (unpadded(array)) {
        if (value == 0) {
            std::memset(array.dataPointer(), 0, array.storageByteCount());
            return;
        }
        switch (array.dataType()) {
            case MLMultiArrayDataType::int32: {
                auto* p = array.data<std::int32_t>();
                std::fill(p, p + count, static_cast<std::int32_t>(value));
                return;
            }
            case MLMultiArrayDataType::float64: {
                auto* p = array.data<double>();
                std::fill(p, p + count, value);
                return;
            }
            case MLMultiArrayDataType::float32: {
                auto* p = array.data<float>();
                std::fill(p, p + count, static_cast<float>(value));
                return;
            }
            default: break;  // float16 takes the element path
        }
    }
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, value);
}

void copyData(MLMultiArray& array, const MLMultiArray& source) {
    if (array.dataType() == source.dataType() && array.shape() == source.shape() && array.strides() == source.strides() &&
        unpadded(array)) {
        std::memmove(array.dataPointer(), source.dataPointer(), source.storageByteCount());
        return;
    }
    const std::int64_t count = array.count();
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, source.value(i));
}

std::unique_ptr<platform::coreml::MLFeatureProvider> compatPrediction(const platform::coreml::MLModel& model,
                                                                      const platform::coreml::MLFeatureProvider& input,
                                                                      const platform::coreml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace vocalith
