#pragma once
// Whole-array helpers the model code shares: fill with one number, copy one array into another,
// and the prediction call the package's async code paths use.
#include <memory>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

// Sets every element to `value`: whole-storage operations when the storage has no padding,
// element by element otherwise (padding left untouched).
void resetData(platform::coreml::MLMultiArray& array, double value);

// Copies `source`'s elements into `array` by linear index (one block move when both share type,
// shape and strides and `array` has no padding). `source` must hold at least as many elements.
// Throws std::out_of_range when it does not.
void copyData(platform::coreml::MLMultiArray& array, const platform::coreml::MLMultiArray& source);
// The same from a model's output (a state it handed back): read through the checked reader, so a
// source too small or without its storage is a ModelOutputError naming the model and output.
void copyData(platform::coreml::MLMultiArray& array, const platform::coreml::ModelOutput& source);

// The model's prediction with the same input and options; errors pass through.
std::unique_ptr<platform::coreml::MLFeatureProvider> compatPrediction(
    const platform::coreml::MLModel& model, const platform::coreml::MLFeatureProvider& input,
    const platform::coreml::MLPredictionOptions& options = {});

}  // namespace vocalith
