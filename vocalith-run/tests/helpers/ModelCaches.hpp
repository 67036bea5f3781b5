#pragma once
// The tiny models placed in a daemon's private model cache as a finished download leaves them
// (for the benchmarks too, which run the same programs on long recordings).
#include <filesystem>
#include <fstream>
#include <string>

#include "models/ModelCache.hpp"
#include "models/ModelRegistry.hpp"
#include "models/Repo.hpp"

namespace vocalith_run::testing {

inline std::filesystem::path testModels() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR); }

// The voice activity detector, under the data folder `dataHome`.
inline void seedVadCache(const std::string& dataHome) {
    namespace fs = std::filesystem;
    const fs::path cached = fs::path(dataHome) / "Vocalith" / "Models" / "silero-vad";
    fs::create_directories(cached);
    fs::copy(testModels() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
             cached / "silero-vad-unified-256ms-v6.2.1.mlmodelc", fs::copy_options::recursive);
}

// The batch diarizer's models and parameters, under the data folder `dataHome`.
inline void seedDiarizerCache(const std::string& dataHome) {
    namespace fs = std::filesystem;
    const fs::path repo = fs::path(dataHome) / "Vocalith" / "Models" / "speaker-diarization";
    const fs::path from = testModels() / "diarization" / "offline";
    fs::create_directories(repo);
    for (const char* b : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}) {
        fs::copy(from / b, repo / b, fs::copy_options::recursive);
    }
    fs::copy_file(from / "plda-parameters.json", repo / "plda-parameters.json");
    using namespace vocalith;
    std::ofstream(repo / ModelCache::revisionMarkerName)
        << ModelRegistry::mapRevision(std::string(remotePath(Repo::diarizer)), std::string(revision(Repo::diarizer)));
}

}  // namespace vocalith_run::testing
