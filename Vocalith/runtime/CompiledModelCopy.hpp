#pragma once
// Loading a model from its source package through a compiled copy that is not kept.
#include <filesystem>
#include <memory>

#include "coreml/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

// Compiles `source` into a fresh temporary folder, loads the compiled copy and removes the folder,
// whether the load succeeds or throws: the copy is not kept for later loads.
std::shared_ptr<platform::coreml::MLModel> loadCompiledCopy(
    const std::filesystem::path& source, const platform::coreml::MLModelConfiguration& configuration);

}  // namespace vocalith
