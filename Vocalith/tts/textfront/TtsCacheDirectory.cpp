#include "tts/textfront/TtsCacheDirectory.hpp"

#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith::TtsCacheDirectory {

std::filesystem::path ensure() {
    auto folder = MLModelConfigurationUtils::homeDirectory() / ".cache" / "vocalith";
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        std::filesystem::create_directories(folder);
    }
    return folder;
}

}  // namespace vocalith::TtsCacheDirectory
