#include "runtime/MLModelConfigurationUtils.hpp"

#include <cstdlib>
#include <string>
#include <pwd.h>
#include <unistd.h>

namespace vocalith {

platform::coreml::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(
    platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = computeUnits;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::applicationSupportDirectory() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
    std::filesystem::path home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home / ".local" / "share";
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    auto folder = applicationSupportDirectory() / "Vocalith" / "Models";
    if (repo) folder /= std::string(folderName(*repo));
    return folder;
}

}  // namespace vocalith
