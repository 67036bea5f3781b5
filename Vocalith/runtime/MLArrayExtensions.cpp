#include "runtime/MLArrayExtensions.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/ANEMemoryUtils.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::ModelOutput;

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
            std::memset(array.mutableDataPointer(), 0, array.storageByteCount());
            return;
        }
        switch (array.dataType()) {
            case MLMultiArrayDataType::int32: {
                auto* p = array.mutableData<std::int32_t>();
                std::fill(p, p + count, static_cast<std::int32_t>(value));
                return;
            }
            case MLMultiArrayDataType::float64: {
                auto* p = array.mutableData<double>();
                std::fill(p, p + count, value);
                return;
            }
            case MLMultiArrayDataType::float32: {
                auto* p = array.mutableData<float>();
                std::fill(p, p + count, static_cast<float>(value));
                return;
            }
            default: break;  // float16 takes the element path
        }
    }
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, value);
}

void copyData(MLMultiArray& array, const MLMultiArray& source) {
    if (source.count() < array.count()) {
        throw std::out_of_range("copyData: the source holds " + std::to_string(source.count()) + " elements, " +
                                std::to_string(array.count()) + " needed");
    }
    copyData(array, ModelOutput(source, "multi-array", "source"));
}

void copyData(MLMultiArray& array, const ModelOutput& source) {
    source.requireCount(array.count());
    const MLMultiArray& from = source.array();
    if (array.dataType() == from.dataType() && array.shape() == from.shape() && array.strides() == from.strides() &&
        unpadded(array)) {
        // The source's own storage, read through the reader's typed view of it.
        const void* bytes = nullptr;
        switch (from.dataType()) {
            case MLMultiArrayDataType::float32: bytes = source.values<float>().storage().data(); break;
            case MLMultiArrayDataType::float64: bytes = source.values<double>().storage().data(); break;
            case MLMultiArrayDataType::int32: bytes = source.values<std::int32_t>().storage().data(); break;
            case MLMultiArrayDataType::float16: break;  // no typed view of half bits: by element below
        }
        if (bytes || from.storageByteCount() == 0) {
            if (bytes) std::memmove(array.mutableDataPointer(), bytes, from.storageByteCount());
            return;
        }
    }
    const std::int64_t count = array.count();
    if (array.dataType() == MLMultiArrayDataType::float32 && from.dataType() == MLMultiArrayDataType::float32 &&
        array.isContiguous()) {
        // Strided or padded floats: read where they lie, a run at a time.
        source.values<float>().copyRange(0, count, array.mutableData<float>());
        return;
    }
    const auto values = source.numbers();
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, values.flat(i));
}

std::unique_ptr<platform::coreml::MLFeatureProvider> compatPrediction(const platform::coreml::MLModel& model,
                                                                      const platform::coreml::MLFeatureProvider& input,
                                                                      const platform::coreml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace vocalith
