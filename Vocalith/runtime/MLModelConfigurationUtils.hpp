#pragma once
// The package's default model configuration and the folder its downloaded models live in.
#include <filesystem>
#include <optional>

#include "coreml/MLModelConfiguration.hpp"
#include "models/Repo.hpp"

namespace vocalith {

struct MLModelConfigurationUtils {
    MLModelConfigurationUtils() = delete;

    // Low-precision GPU accumulation allowed, the given compute units, nothing else set.
    static platform::coreml::MLModelConfiguration defaultConfiguration(
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine);

    // Threads one prediction of a per-window model (preprocessor, encoder) may use when nothing
    // asks for a count: "VOCALITH_CPU_THREADS" (0 is one per core), else 1. One thread per
    // caller never makes more cores slower, and a pool of workers brings its own parallelism.
    static int hostCpuThreadCount();

    // The current user's home folder: $HOME, else the password database's entry.
    static std::filesystem::path homeDirectory();

    // The user's Application Support folder: $XDG_DATA_HOME when it is an absolute path,
    // otherwise ~/.local/share.
    static std::filesystem::path applicationSupportDirectory();

    // <Application Support>/Vocalith/Models, and below it the repository's folder. Creates nothing.
    static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
};

}  // namespace vocalith
