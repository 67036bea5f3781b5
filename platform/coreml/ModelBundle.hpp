#pragma once
// The model layer's own checks of a compiled bundle and the files in it, and its reading of the
// runtime's load failures (inside platform/coreml only).
#include <filesystem>
#include <string>

#include <onnxruntime_cxx_api.h>

#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLModelError.hpp"

namespace platform::coreml {

inline constexpr const char* kMarkerFile = "coremldata.bin";
inline constexpr const char* kDefaultModelFile = "model.onnx";

// Opens the model file through the one opener, the way the runtime will but without waiting on a
// pipe, so that a file that cannot be read (permissions, a folder, a pipe or a device in its place,
// more than a model may hold) is told from one whose content is wrong, and the runtime never
// blocks on it. `missing` is the message for no file.
void checkModelFile(const std::filesystem::path& file, const std::string& missing);

// The bundle's graph file for the configuration's function, after the checks that tell a missing or
// unreadable bundle from a damaged one.
std::filesystem::path checkedModelFile(const std::filesystem::path& bundle, const MLModelConfiguration& configuration);

// The runtime's load failure, with what it says about the file: a file it could not parse as a
// model is the content's fault; "system error number N" is the operating system refusing it;
// anything else (an operator or provider it lacks, its own exceptions) is the runtime's.
MLModelError runtimeLoadError(const std::string& message, const Ort::Exception& e);

}  // namespace platform::coreml
