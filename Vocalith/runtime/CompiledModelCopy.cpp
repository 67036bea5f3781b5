#include "runtime/CompiledModelCopy.hpp"

#include <system_error>

#include "coreml/MLModel.hpp"

namespace vocalith {

namespace fs = std::filesystem;

std::shared_ptr<platform::coreml::MLModel> loadCompiledCopy(
    const fs::path& source, const platform::coreml::MLModelConfiguration& configuration) {
    const fs::path compiled = platform::coreml::MLModel::compileModel(source);
    struct Remove {
        fs::path folder;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } remove{compiled.parent_path()};
    return platform::coreml::MLModel::load(compiled, configuration);
}

}  // namespace vocalith
