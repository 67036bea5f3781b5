#include "runtime/MLModelConfigurationUtils.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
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

int MLModelConfigurationUtils::hostCpuThreadCount() {
    const char* text = std::getenv("VOCALITH_CPU_THREADS");
    if (!text || !*text) return 1;
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, value);
    if (ec != std::errc{} || at != end || value < 0 || value > 1024) return 1;
    return value;
}

std::filesystem::path MLModelConfigurationUtils::homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::filesystem::path MLModelConfigurationUtils::applicationSupportDirectory() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    auto folder = applicationSupportDirectory() / "Vocalith" / "Models";
    if (repo) folder /= std::string(folderName(*repo));
    return folder;
}

}  // namespace vocalith
